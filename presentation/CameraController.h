// Makes the camera follow the local character, half the remaining distance
// per frame, inside a rectangle.
#pragma once

#include "platform/engine/World.h"

namespace qm {

class CameraController : public Component {
 public:
  // The follow target, one per world; a destroyed target counts as none.
  // The first resolves in the current world and stops the program when
  // there is none.
  static Ref<GameObject>& player();
  static Ref<GameObject>& player(World& w);

  Vec3 offset{};
  Vec2 min{-1000, -1000};
  Vec2 max{1000, 1000};

  void LateUpdate() override;
};

}  // namespace qm
