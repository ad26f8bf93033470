// The window shapes the game is drawn at in the picture tests (a desktop
// window and a phone either way up), and a count of one colour in a frame:
// what a backdrop test needs to find bare pixels.
#pragma once

#include "platform/render/Image.h"

namespace qm::test {

struct WindowSize {
  const char* name;
  int width, height;
};
inline constexpr WindowSize kWindowShapes[] = {
    {"desktop 1280x720", 1280, 720}, {"phone 2400x1080", 2400, 1080}, {"phone 1080x2400", 1080, 2400}};

// Pixels of exactly this colour (alpha aside).
inline int CountColour(const Image& img, Color32 c) {
  int n = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const Color32 p = img.At(x, y);
      n += p.r == c.r && p.g == c.g && p.b == c.b;
    }
  return n;
}

}  // namespace qm::test
