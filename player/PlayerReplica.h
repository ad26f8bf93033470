// Carries a character's position, velocity, facing and animation state from
// its owner to the other clients' copies (through StateSync), and applies
// facing and animation on the copies.
#pragma once

#include "platform/engine/World.h"

namespace qm {

class Player;
class StateSync;

class PlayerReplica : public Component {
 public:
  void Awake() override;
  void LateUpdate() override;

 private:
  Player* player_ = nullptr;
  StateSync* sync_ = nullptr;
};

}  // namespace qm
