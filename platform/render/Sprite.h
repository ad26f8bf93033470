// A sprite names a frame of a picture: by content path ("Sprites/Wizard",
// loaded by the renderer on first use and cached), or by a picture made in
// code. A sprite is a small value; copying it copies a path and a pointer.
// Headless worlds never load the pixels.
#pragma once

#include <memory>
#include <string>

#include "platform/render/Picture.h"

namespace qm {

struct Sprite {
  std::string path;
  std::shared_ptr<const Picture> picture;  // used instead of `path` when set
  int frame = 0;                           // frame of a sheet
  float pixelsPerUnit = 0;                 // 0: the picture's own

  Sprite() = default;
  static Sprite FromPath(std::string path, int frame = 0) {
    Sprite s;
    s.path = std::move(path);
    s.frame = frame;
    return s;
  }
  static Sprite FromPicture(Picture picture, int frame = 0) {
    Sprite s;
    s.picture = std::make_shared<const Picture>(std::move(picture));
    s.frame = frame;
    return s;
  }
  static Sprite FromPicture(std::shared_ptr<const Picture> picture, int frame = 0) {
    Sprite s;
    s.picture = std::move(picture);
    s.frame = frame;
    return s;
  }
  Sprite WithFrame(int f) const {
    Sprite s = *this;
    s.frame = f;
    return s;
  }

  bool Empty() const { return !picture && path.empty(); }
  bool operator==(const Sprite& o) const {
    return path == o.path && picture == o.picture && frame == o.frame && pixelsPerUnit == o.pixelsPerUnit;
  }
};

}  // namespace qm
