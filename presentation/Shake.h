// Jiggles a scene object around its resting place for a short time (the
// camera on a death, a panel's hearts on damage).
#pragma once

#include "platform/engine/World.h"

namespace qm {

class Shake : public Component {
 public:
  static inline InstSlot<Shake> inst;

  void Awake() override;
  // Starts the shake at once and returns; each call is independent and
  // puts back the local position it found.
  void ShakeObject(GameObject* obj, float duration, float amount, float intensity);

 private:
  Routine ApplyShake(Ref<GameObject> obj, float duration, float amount, float intensity);
};

}  // namespace qm
