// An animator controller: a set of clips, one per value of an integer
// parameter (the game uses "State"). Shared by every animator that plays
// it, so it is built once per character template.
#pragma once

#include <map>
#include <string>

#include "platform/render/AnimationClip.h"

namespace qm {

struct AnimatorController {
  std::string parameter = "State";
  int defaultValue = 0;
  std::map<int, AnimationClip> clips;

  AnimatorController& Add(int value, AnimationClip clip) {
    clips[value] = std::move(clip);
    return *this;
  }
  const AnimationClip* ClipFor(int value) const {
    auto it = clips.find(value);
    return it == clips.end() ? nullptr : &it->second;
  }
};

}  // namespace qm
