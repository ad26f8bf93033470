// PNG through libpng: decoding content pictures, encoding captured frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/render/Image.h"
#include "platform/render/Picture.h"

namespace qm {

class Png {
 public:
  // Any PNG libpng reads, converted to RGBA. Failure: no value, and the
  // reason in `error`.
  static std::optional<Picture> Decode(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);
  static std::vector<std::uint8_t> Encode(const Image& image);
  // Writes through a temporary file and a rename, so a reader never sees
  // half a picture. Failure: false, and the reason in `error`.
  static bool Write(const std::string& path, const Image& image, std::string* error = nullptr);
};

}  // namespace qm
