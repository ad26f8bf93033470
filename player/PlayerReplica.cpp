/*
 * Awake gives StateSync a function that samples the character, and LateUpdate puts the received
 * facing and animation on copies. Position and velocity are sampled here but not applied here.
 */
#include "player/PlayerReplica.h"

#include <cmath>

#include "platform/multiplayer/StateSync.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/render/Animator.h"
#include "player/Player.h"

namespace qm {

void PlayerReplica::Awake() {
  player_ = gameObject().GetComponent<Player>();
  sync_ = gameObject().GetComponent<StateSync>();
  if (!sync_ || !player_) return;
  Player* p = player_;
  sync_->source = [p] {
    StateSample s;
    s.position = p->transform().position();
    s.velocity = p->rig ? p->rig->velocity() : Vec2{};
    // Reduced to a sign, so a scale of 0 counts as facing right.
    s.facing = p->transform().localScale().x < 0 ? -1.0f : 1.0f;
    s.animState = static_cast<std::int32_t>(p->curState);
    return s;
  };
}

void PlayerReplica::LateUpdate() {
  // Until the first sample arrives, a copy keeps its own facing and animation.
  if (!sync_ || !player_ || player_->IsMine() || sync_->Received() == 0) return;
  Vec3 scale = transform().localScale();
  float facing = sync_->facing < 0 ? -1.0f : 1.0f;
  if (scale.x != facing) transform().SetLocalScale({facing, scale.y, scale.z});
  if (player_->anim) player_->anim->SetInteger("State", sync_->animState);
}

}  // namespace qm
