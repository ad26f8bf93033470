// The keyboard side of the character's input; the touch controls
// (MobileButton) raise the same four events.
#pragma once

#include <string>

#include "platform/engine/World.h"
#include "platform/input/KeyCode.h"

namespace qm {

class Player;

class PlayerInput : public Component {
 public:
  std::string movementAxis = "Horizontal";
  KeyCode jump = KeyCode::UpArrow;
  KeyCode attack = KeyCode::Space;
  Event<> onJumpDown;
  Event<> onJumpHold;
  Event<> onJumpUp;
  Event<> onAttackDown;
  bool enableMobileControls = false;
  float mobileMovementAxis = 0;

  void SetComponents(Player* playerClass) { player_ = playerClass; }
  Player* player() const { return player_; }

  void Update() override;
  void FixedUpdate() override;
  void LateUpdate() override;

 private:
  Player* player_ = nullptr;
};

}  // namespace qm
