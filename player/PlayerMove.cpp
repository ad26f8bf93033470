/*
 * Turns the owner's axis into sideways velocity and the input's jump events into an impulse
 * followed by a held push. Collisions keep the list of colliders underfoot, which decides grounded
 * and re-arms the jump. SetComponents must run before OnEnable, which finds the input through the
 * player.
 */
#include "player/PlayerMove.h"

#include "platform/input/Input.h"
#include "platform/physics/Collider.h"
#include "platform/physics/Collision.h"
#include "platform/physics/Rigidbody2D.h"
#include "player/Player.h"
#include "player/PlayerInput.h"
#include "presentation/AudioManager.h"

namespace qm {

float PlayerMove::facingDirection() const { return transform().localScale().x; }

void PlayerMove::SetComponents(Player* playerClass) {
  player_ = playerClass;
  rig_ = playerClass->rig;
  col_ = gameObject().GetComponent<Collider>();
}

void PlayerMove::OnEnable() {
  PlayerInput* in = player_ ? player_->input : nullptr;
  if (!in) return;
  downToken_ = in->onJumpDown.Subscribe([this] { OnJumpKeyDown(); });
  holdToken_ = in->onJumpHold.Subscribe([this] { OnJumpKeyHold(); });
  upToken_ = in->onJumpUp.Subscribe([this] { OnJumpKeyUp(); });
}

void PlayerMove::OnDisable() {
  PlayerInput* in = player_ ? player_->input : nullptr;
  if (!in) return;
  in->onJumpDown.Unsubscribe(downToken_);
  in->onJumpHold.Unsubscribe(holdToken_);
  in->onJumpUp.Unsubscribe(upToken_);
}

void PlayerMove::Update() {
  if (player_ && player_->IsMine() && canMove) Move();
}

void PlayerMove::Move() {
  if (!rig_ || !player_ || !player_->input) return;
  PlayerInput& in = *player_->input;
  float x = 0;
  if (in.enableMobileControls) {
    x = in.mobileMovementAxis;
  } else if (Input* keys = Input::Get()) {
    x = keys->GetAxis(in.movementAxis);
  }
  rig_->SetVelocity({x * moveSpeed, rig_->velocity().y});
  // At x == 0 neither line runs, so a character at rest keeps its last facing.
  if (x > 0) transform().SetLocalScale({1, 1, 1});
  if (x < 0) transform().SetLocalScale({-1, 1, 1});
}

void PlayerMove::OnJumpKeyDown() {
  if (!canMove) return;
  // jumped_ is cleared only by landing, so a character that walked off a ledge still has one jump
  // in the air. Any other press in the air is kept for the landing.
  if (grounded || !jumped_) {
    Jump(true);
  } else {
    jumpPrePressTime_ = world().Time();
  }
}

void PlayerMove::Jump(bool initialJump) {
  if (!rig_) return;
  if (initialJump) {
    // Only the local character's own steps are heard.
    if (AudioManager* am = AudioManager::inst; am && player_ && player_->IsMine())
      am->Play(player_->audioSource, am->jump, false);
    isJumping_ = true;
    jumped_ = true;
    jumpTimer_ = jumpTime;
    rig_->SetVelocity({rig_->velocity().x, jumpForce});
    return;
  }
  // With jumpForce 9 and jumpTime 1, half the budget left gives 4.5. A jumpTime of 0 never gets
  // here from a hold, as the timer then starts at 0.
  rig_->AddForce({0, jumpForce * jumpTimer_ / jumpTime});
}

void PlayerMove::OnJumpKeyHold() {
  if (!canMove || !isJumping_) return;
  if (jumpTimer_ > 0) {
    Jump(false);
    // The keyboard reports in physics steps, the touch control in frames:
    // DeltaTime is the length of whichever is running.
    jumpTimer_ -= world().DeltaTime();
  } else {
    isJumping_ = false;
  }
}

void PlayerMove::OnJumpKeyUp() { isJumping_ = false; }

bool PlayerMove::ColliderJumpTest(const Collision& c) const {
  if (!col_) return false;
  Vec3 p = c.GetContact().point;
  Bounds b = col_->bounds();
  // Only a contact below the centre and strictly between the sides counts as ground, so walls and
  // ceilings don't re-arm the jump.
  return p.y < b.center.y && p.x < b.max.x && b.min.x < p.x;
}

void PlayerMove::OnCollisionEnter(const Collision& c) {
  if (!ColliderJumpTest(c)) return;
  touchingColliders_.emplace_back(c.collider);
  // Tested before grounded is set, so touching a second collider while standing is silent.
  if (AudioManager* am = AudioManager::inst; am && !grounded && player_ && player_->IsMine())
    am->Play(player_->audioSource, am->land, false);
  grounded = true;
  jumped_ = false;
  // Must follow the reset of jumped_: a jump started here sets it again, and clearing it
  // afterwards would allow another in the air.
  JumpPrePressCheck();
}

void PlayerMove::OnCollisionExit(const Collision& c) {
  for (auto it = touchingColliders_.begin(); it != touchingColliders_.end(); ++it) {
    // A collider that failed the ground test on entry is not listed, so its exit changes nothing.
    if (it->Get() != c.collider) continue;
    touchingColliders_.erase(it);
    if (touchingColliders_.empty()) grounded = false;
    return;
  }
}

void PlayerMove::JumpPrePressCheck() {
  // A press at 5.00 s with a landing at 5.08 s jumps at once; a landing at 5.20 s does not.
  if (world().Time() - jumpPrePressTime_ <= jumpPrePressThreshold) {
    jumpPrePressTime_ = 0;
    Jump(true);
  }
}

}  // namespace qm
