// A captured frame: 24-bit RGB pixels, row by row from the top.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/render/Color.h"

namespace qm {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3

  bool Empty() const { return width <= 0 || height <= 0; }
  // Out of range reads as black with alpha 0, so probes near edges stay safe.
  Color32 At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {0, 0, 0, 0};
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2], 255};
  }
};

}  // namespace qm
