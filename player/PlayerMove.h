// Runs the character sideways, turns it to face its running direction, and
// jumps: a fixed upward speed at the press, a hold force that fades over
// the hold budget, and a short pre-press window before landing.
#pragma once

#include <vector>

#include "platform/engine/World.h"

namespace qm {

class Player;
class Rigidbody2D;
class Collider;

class PlayerMove : public Component {
 public:
  float moveSpeed = 7;
  float jumpForce = 9;
  bool canMove = false;
  bool grounded = false;

  // +1 facing right, -1 facing left: the object's horizontal scale.
  float facingDirection() const;

  void SetComponents(Player* playerClass);
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void OnCollisionEnter(const Collision& c) override;
  void OnCollisionExit(const Collision& c) override;

  void OnJumpKeyDown();
  void OnJumpKeyHold();
  void OnJumpKeyUp();

  // Exposed for tests and tuning.
  bool jumped() const { return jumped_; }
  bool isJumping() const { return isJumping_; }
  float jumpTimer() const { return jumpTimer_; }
  float jumpTime = 1;
  float jumpPrePressThreshold = 0.1f;

  void Move();
  void Jump(bool initialJump);
  bool ColliderJumpTest(const Collision& c) const;
  void JumpPrePressCheck();

 private:
  bool jumped_ = false;
  std::vector<Ref<Collider>> touchingColliders_;
  bool isJumping_ = false;
  float jumpTimer_ = 0;
  float jumpPrePressTime_ = 0;
  Player* player_ = nullptr;
  Rigidbody2D* rig_ = nullptr;
  Collider* col_ = nullptr;
  EventToken downToken_ = 0, holdToken_ = 0, upToken_ = 0;
};

}  // namespace qm
