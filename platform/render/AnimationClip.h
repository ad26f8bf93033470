// A clip: frames shown one after another at `fps`, looping or holding the
// last frame.
#pragma once

#include <string>
#include <vector>

#include "platform/render/Sprite.h"

namespace qm {

struct AnimationClip {
  std::string name;
  std::vector<Sprite> frames;
  float fps = 8;
  bool loop = true;

  // Frames first..first+count-1 of a sheet at a content path.
  static AnimationClip FromSheet(std::string name, const std::string& path, int first, int count, float fps = 8,
                                 bool loop = true) {
    AnimationClip c;
    c.name = std::move(name);
    for (int i = 0; i < count; ++i) c.frames.push_back(Sprite::FromPath(path, first + i));
    c.fps = fps;
    c.loop = loop;
    return c;
  }
  float Length() const { return fps > 0 ? static_cast<float>(frames.size()) / fps : 0; }
};

}  // namespace qm
