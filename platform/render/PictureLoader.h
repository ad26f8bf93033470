// Pictures from content: PNG files, or text pixel art (".px").
//
// The pixel-art format, one picture per file:
//
//   # comment
//   ppu 16              pixels per world unit (optional, default 16)
//   pivot 0.5 0         sprite pivot, 0..1 from the bottom-left (optional)
//   border 3 3 3 3      nine-slice border: left top right bottom (optional)
//   k #1b1326           palette: one character, a colour "#rgb[a]"/"#rrggbb[aa]"
//   w #f0e8d8             or the word "clear"; '.' is clear unless redefined
//   ---                 starts a frame; more "---" lines start more frames
//   ..kkkk..            rows of palette characters, all of one width
//
// Every frame has the same size; the frames become a horizontal strip.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/render/Picture.h"

namespace qm {

class PictureLoader {
 public:
  // Failure: no value, and "line N: reason" in `error`.
  static std::optional<Picture> ParsePixelArt(std::string_view text, std::string* error = nullptr);
  // A file by its full name; the extension picks the format.
  static std::optional<Picture> LoadFile(const std::string& filePath, std::string* error = nullptr);
  // A content path ("Sprites/Wizard") under `root`: the first of .png, .px,
  // or the path as given when it names a file. Absolute paths are taken as
  // they are; relative ones may not leave the root.
  static std::optional<std::string> Resolve(const std::string& root, std::string_view path);
};

}  // namespace qm
