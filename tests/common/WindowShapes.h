// The window shapes the game is drawn at in the picture tests (desktop
// windows, the most common laptop screen, a letterbox, and phones either way
// up, one small), and a count of one colour in a frame: what a backdrop
// test needs to find bare pixels.
#pragma once

#include "platform/render/Image.h"

namespace qm::test {

struct WindowSize {
  const char* name;
  int width, height;
};
inline constexpr WindowSize kWindowShapes[] = {
    {"desktop 1280x720", 1280, 720}, {"laptop 1366x768", 1366, 768},   {"letterbox 1600x500", 1600, 500},
    {"phone 2400x1080", 2400, 1080}, {"phone 1080x2400", 1080, 2400}, {"small upright 480x1040", 480, 1040}};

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
