// A picture in memory: 8-bit RGBA pixels, row by row from the top, and how
// it is cut into frames. A sheet is a horizontal strip of equal frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/Math.h"
#include "platform/render/Color.h"

namespace qm {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Color32> pixels;  // width * height

  // Frames: a strip of frameCount frames of frameWidth x height each.
  int frameWidth = 0;  // 0: the whole width
  int frameCount = 1;
  // Defaults for sprites cut from this picture.
  float pixelsPerUnit = 16;
  Vec2 pivot{0.5f, 0.5f};  // 0..1 from the bottom-left of a frame
  // Nine-slice border in pixels (left, top, right, bottom) for panels.
  int border[4] = {0, 0, 0, 0};
  // Where it came from, for messages.
  std::string source;
  bool placeholder = false;

  int FrameWidth() const { return frameWidth > 0 ? frameWidth : width; }
  Color32 At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  Color32& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }

  static Picture Solid(int width, int height, Color color);
  // What a missing picture shows: a magenta and black checker.
  static Picture Placeholder();
};

}  // namespace qm
