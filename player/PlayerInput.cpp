/*
 * Polls the keyboard for the local character: presses and releases each frame, the held jump each
 * physics step. Death silences these events, but Escape still quits.
 */
#include "player/PlayerInput.h"

#include "platform/input/Input.h"
#include "player/Player.h"

namespace qm {

void PlayerInput::Update() {
  if (!player_ || !player_->IsMine()) return;
  Input* keys = Input::Get();
  if (!keys) return;
  if (player_->curState != PlayerState::Dead) {
    if (keys->GetKeyDown(jump)) onJumpDown.Invoke();
    if (keys->GetKeyUp(jump)) onJumpUp.Invoke();
    if (keys->GetKeyDown(attack)) onAttackDown.Invoke();
  }
  if (keys->GetKeyDown(KeyCode::Escape)) keys->RequestQuit();
}

void PlayerInput::FixedUpdate() {
  if (!player_ || !player_->IsMine() || player_->curState == PlayerState::Dead) return;
  Input* keys = Input::Get();
  if (keys && keys->GetKey(jump)) onJumpHold.Invoke();
}

void PlayerInput::LateUpdate() {
  // Cleared after the frame's Update calls, so a touch must set it anew each frame.
  if (enableMobileControls) mobileMovementAxis = 0;
}

}  // namespace qm
