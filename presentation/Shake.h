// Jiggles a scene object around its resting place for a short time (the
// camera on a death, a panel's hearts on damage).
#pragma once

#include <vector>

#include "platform/engine/World.h"

namespace qm {

class Shake : public Component {
 public:
  static inline InstSlot<Shake> inst;

  void Awake() override;
  // Starts the shake at once and returns. Each call is independent, but a
  // shake that starts while the object is already shaking takes the resting
  // place the first one found, so overlapping shakes (a hit, then the death
  // a frame later) still leave the object where it rests.
  void ShakeObject(GameObject* obj, float duration, float amount, float intensity);

 private:
  Routine ApplyShake(Ref<GameObject> obj, float duration, float amount, float intensity);
  Vec3 BeginShake(GameObject* obj);
  void EndShake(GameObject* obj);

  struct Resting {
    Ref<GameObject> obj;
    Vec3 position;
    int shakes = 0;
  };
  std::vector<Resting> resting_;
};

}  // namespace qm
