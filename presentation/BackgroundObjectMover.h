// Drifts a decorative object at a constant velocity and puts it back at its
// starting place every `resetTime` seconds.
#pragma once

#include "platform/engine/World.h"

namespace qm {

class BackgroundObjectMover : public Component {
 public:
  float speed = 0;
  Vec3 dir{};
  float resetTime = 1;  // must be above 0

  void Start() override;
  void Update() override;
  void ResetObject();
  // Where it goes back to: its world position when it first became active.
  Vec3 StartPosition() const { return startPosition_; }

 private:
  Vec3 startPosition_{};
};

}  // namespace qm
