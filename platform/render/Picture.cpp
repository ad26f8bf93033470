/*
 * Builds two generated pictures, a single-colour fill and a fallback pattern, leaving the frame
 * fields at one full-width frame.
 */
#include "platform/render/Picture.h"

namespace qm {

Picture Picture::Solid(int width, int height, Color color) {
  Picture p;
  p.width = width;
  p.height = height;
  p.pixels.assign(static_cast<std::size_t>(width) * height, color.ToBytes());
  p.source = "(solid)";
  return p;
}

Picture Picture::Placeholder() {
  constexpr int kSize = 16;
  constexpr int kCell = 4;
  Picture p;
  p.width = p.height = kSize;
  p.pixels.resize(kSize * kSize);
  // Cells are 4 pixels wide: on row 0, x = 3 is magenta and x = 4 is black.
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      p.At(x, y) = ((x / kCell + y / kCell) % 2 == 0) ? Color32{255, 0, 255, 255} : Color32{0, 0, 0, 255};
  p.source = "(placeholder)";
  p.placeholder = true;
  return p;
}

}  // namespace qm
