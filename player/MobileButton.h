// One on-screen touch control of the match; raises the local character's
// input events like the keyboard does.
#pragma once

#include <cstdint>

#include "platform/engine/World.h"

namespace qm {

class Player;

enum class MobileControl : std::int32_t { MoveLeft = 0, MoveRight = 1, Jump = 2, Attack = 3 };

class MobileButton : public Component {
 public:
  MobileControl control = MobileControl::MoveLeft;
  Ref<Player> localPlayer;
  bool buttonDown = false;

  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

  void OnButtonDown();
  void OnButtonUp();
  void OnPlayerInitialized(std::int32_t playerID);

 private:
  EventToken token_ = 0;
};

}  // namespace qm
