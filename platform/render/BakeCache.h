// Pre-drawn copies of sprites at their on-screen size, tint and flip.
//
// SDL's software renderer blends scaled or tinted copies one pixel at a
// time through its generic blitter; an unscaled, untinted copy takes its
// fast path (whole runs of clear or opaque pixels). Pixel-art scenes draw
// the same sprite at the same size and tint frame after frame, so such
// draws are baked once into a texture of the final size. A look is baked
// only once it has been drawn in two frames (fading particles never are),
// and looks not drawn for a while are let go, within a pixel budget.
//
// Drawing into a memory surface, the looks are kept as SpanImages and
// blitted straight into it: cheaper still than SDL's fast path, which
// visits every pixel of the copy one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/render/Color.h"
#include "platform/render/SpanImage.h"

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Texture;

namespace qm {

class BakeCache {
 public:
  struct Baked {
    SDL_Texture* texture = nullptr;  // null when kept as `image`
    SpanImage image;
    int width = 0, height = 0;
    bool opaque = false;
  };
  // Fills width*height pixels (RGBA, rows from the top).
  using Painting = std::function<void(std::vector<Color32>& pixels)>;

  // With a `surface` (the renderer's own target in memory) looks are kept
  // as span images for it, else as textures of `renderer`.
  BakeCache(SDL_Renderer* renderer, SDL_Surface* surface) : renderer_(renderer), surface_(surface) {}
  ~BakeCache();
  BakeCache(const BakeCache&) = delete;
  BakeCache& operator=(const BakeCache&) = delete;

  // The baked look for `key`, or null while it is not (yet) worth baking.
  const Baked* Get(const std::string& key, int width, int height, const Painting& paint);
  void EndFrame(std::uint64_t frame);
  void Reset(SDL_Renderer* renderer, SDL_Surface* surface);
  std::size_t Size() const { return baked_.size(); }

 private:
  struct Slot {
    Baked baked;
    std::uint64_t firstSeen = 0;
    std::uint64_t lastUsed = 0;
  };
  void Free(Slot& s);

  SDL_Renderer* renderer_;
  SDL_Surface* surface_;
  std::uint64_t frame_ = 1;
  std::size_t pixels_ = 0;
  std::unordered_map<std::string, Slot> baked_;
};

}  // namespace qm
