// A picture kept for blitting straight into a 32-bit ARGB memory surface:
// its pixels in the surface's layout, and each row cut into runs of clear,
// opaque and see-through pixels. A clear run costs nothing, an opaque run
// is one copy (or a fill, when it is all one colour) and only see-through
// pixels are blended, several at a time.
//
// The blend is SDL's own for SDL_BLENDMODE_BLEND on 32-bit surfaces, to
// the bit, so a frame drawn this way matches one drawn through the
// software renderer's blitter (which looks at every pixel, one by one).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/render/Color.h"

struct SDL_Surface;

namespace qm {

class SpanImage {
 public:
  SpanImage() = default;
  // `rgba` holds width*height pixels, rows from the top.
  SpanImage(const std::vector<Color32>& rgba, int width, int height);
  // The pixels of an SDL surface of any format.
  explicit SpanImage(SDL_Surface* surface);

  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // No clear or see-through pixel.
  bool Opaque() const { return opaque_; }

  // Its top-left corner at (x, y) of `target` (ARGB8888), cut to the
  // target's clip rectangle. Anywhere outside it costs nothing. False
  // (and nothing drawn) for a target of another pixel format.
  bool BlitTo(SDL_Surface* target, int x, int y) const;

 private:
  enum class Kind : std::uint8_t { Opaque, Fill, Blend };
  struct Run {
    std::uint16_t x = 0, length = 0;
    Kind kind = Kind::Opaque;
  };

  void Cut();
  void AddRuns(std::uint32_t* row);
  void AddOpaque(const std::uint32_t* row, int x, int end);

  int width_ = 0, height_ = 0;
  bool opaque_ = true;
  std::vector<std::uint32_t> argb_;
  std::vector<Run> runs_;
  // Row y's runs are runs_[rowStart_[y] .. rowStart_[y + 1]).
  std::vector<std::uint32_t> rowStart_;
};

}  // namespace qm
