/*
 * Passes presses of one on-screen control to the local character's input. While enabled it waits
 * for the roster to announce an initialized player and keeps the local one; with no character
 * known, a press just sets buttonDown. OnButtonDown and OnButtonUp raise the single events, and
 * Update repeats what a held button means.
 */
#include "player/MobileButton.h"

#include "net/NetworkPlayer.h"
#include "player/Player.h"
#include "player/PlayerInput.h"
#include "player/PlayerRoster.h"

namespace qm {

void MobileButton::OnEnable() {
  if (PlayerRoster* pm = PlayerRoster::inst)
    token_ = pm->onPlayerInitialized.Subscribe([this](std::int32_t id) { OnPlayerInitialized(id); });
}

void MobileButton::OnDisable() {
  if (PlayerRoster* pm = PlayerRoster::inst) pm->onPlayerInitialized.Unsubscribe(token_);
}

void MobileButton::OnPlayerInitialized(std::int32_t playerID) {
  PlayerRoster* pm = PlayerRoster::inst;
  NetworkPlayer* rec = pm ? pm->GetPlayer(playerID) : nullptr;
  if (rec && rec->netPlayer.isLocal) localPlayer = rec->player.Get();
}

void MobileButton::OnButtonDown() {
  // Set before the checks, so a button held through death or pressed too early works once the
  // character can act.
  buttonDown = true;
  Player* p = localPlayer.Get();
  if (!p || !p->input || p->curState == PlayerState::Dead) return;
  if (control == MobileControl::Jump) p->input->onJumpDown.Invoke();
  if (control == MobileControl::Attack) p->input->onAttackDown.Invoke();
}

void MobileButton::OnButtonUp() {
  buttonDown = false;
  Player* p = localPlayer.Get();
  if (!p || !p->input || p->curState == PlayerState::Dead) return;
  if (control == MobileControl::Jump) p->input->onJumpUp.Invoke();
}

void MobileButton::Update() {
  Player* p = localPlayer.Get();
  if (!buttonDown || !p || !p->input) return;
  bool free = p->curState == PlayerState::Idle || p->curState == PlayerState::Moving ||
              p->curState == PlayerState::InAir;
  switch (control) {
    case MobileControl::MoveLeft:
    case MobileControl::MoveRight:
      p->input->mobileMovementAxis = control == MobileControl::MoveLeft ? -1.0f : 1.0f;
      // Idle, Moving and InAir may turn to Moving; a stunned or dead character keeps its state.
      if (free) p->curState = PlayerState::Moving;
      break;
    case MobileControl::Jump:
      if (p->curState != PlayerState::Dead) p->input->onJumpHold.Invoke();
      break;
    case MobileControl::Attack:
      break;
  }
}

}  // namespace qm
