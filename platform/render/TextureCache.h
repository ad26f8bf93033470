// The pictures a renderer has loaded, by content path, with their SDL
// textures. Each path is read from disk once; a picture that cannot be had
// writes one error line naming it and shows the placeholder from then on.
// Pictures made in code are cached by identity and let go once unused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/render/Picture.h"
#include "platform/render/Sprite.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace qm {

class Log;

class TextureCache {
 public:
  struct Entry {
    std::shared_ptr<const Picture> picture;
    SDL_Texture* texture = nullptr;
    std::uint64_t lastUsed = 0;
    // Per frame: no pixel is see-through, so an untinted draw can copy
    // without blending (much cheaper on the software renderer).
    std::vector<bool> frameOpaque;
  };

  TextureCache(SDL_Renderer* renderer, std::string contentRoot);
  ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  // Never null; the placeholder stands in for a missing picture.
  const Entry& Get(const Sprite& sprite, Log& log);
  // Drops code-made pictures not drawn for a while.
  void EndFrame(std::uint64_t frame);
  // Textures belong to one SDL renderer; a new one starts over.
  void Reset(SDL_Renderer* renderer);
  std::size_t LoadedPaths() const { return byPath_.size(); }
  const std::string& ContentRoot() const { return root_; }

 private:
  Entry Make(std::shared_ptr<const Picture> picture);
  void Free(Entry& e);

  SDL_Renderer* renderer_;
  std::string root_;
  std::uint64_t frame_ = 0;
  std::unordered_map<std::string, Entry> byPath_;
  std::unordered_map<const Picture*, Entry> byPicture_;
};

}  // namespace qm
