/*
 * Flies a launched spell and ends it at its first accepted contact. Initiate sets the velocity,
 * the drop and a time limit; Update turns the object along its flight and may weave it;
 * OnTriggerEnter sorts contacts and hands over to HitDestroy. Each copy ends on its own contact,
 * but only the one marked isMine sends the hit, so one strike is not reported by several clients.
 */
#include "player/SpellProjectile.h"

#include <cmath>
#include <numbers>

#include "net/NetCatalogue.h"
#include "net/Serializer.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/physics/Collider.h"
#include "platform/physics/Rigidbody2D.h"
#include "player/Player.h"
#include "player/PlayerRoster.h"

namespace qm {

void SpellProjectile::Awake() {
  if (!rig) rig = gameObject().GetComponent<Rigidbody2D>();
}

void SpellProjectile::Initiate(const SpellProjectileData& data) {
  casterID = data.casterID;
  isMine = data.isMine;
  spellData = data.spell;
  if (rig) {
    rig->SetVelocity(data.velocity);
    rig->SetGravityScale(spellData ? spellData->projectileDrop : 0.0f);
  }
  // Upper limit for a spell that touches nothing.
  world().Destroy(&gameObject(), kLifetime);
}

void SpellProjectile::Update() {
  if (!rig || !spellData || ended_) return;
  Vec2 v = rig->velocity();
  // Leftward flight is turned by half a circle so the image does not end up upside down: velocity
  // (-3, 3) gives -45 degrees instead of 135.
  float s = v.x > 0 ? 1.0f : -1.0f;
  Vec2 d = v.Normalized() * s;
  transform().SetRotation(std::atan2(d.y, d.x) * 180.0f / std::numbers::pi_v<float>);
  if (spellData->projectileVelocityAffectorType != SpellVelocityAffectorType::None) VelocityAffector();
}

void SpellProjectile::VelocityAffector() {
  float a = 0;
  if (spellData->projectileVelocityAffectorType == SpellVelocityAffectorType::SinWave) {
    float i = spellData->projectileVelocityAffectorIntensity;
    // The intensity sets both pace and height: at 3 the wave is sin(6t) * 3, swinging between -3
    // and 3.
    a = std::sin(world().Time() * (i + i)) * i;
  }
  // Vertical speed is replaced each frame, so falling does not build up; the gravity scale acts as
  // a steady downward shift instead.
  rig->SetVelocity({rig->velocity().x, a - rig->gravityScale()});
}

void SpellProjectile::OnTriggerEnter(Collider& other) {
  if (ended_ || !spellData) return;
  const std::string& tag = other.gameObject().tag;
  bool ground = tag == tags::Ground, player = tag == tags::Player;
  if (!ground && !player) return;
  if (ground && spellData->onHitTarget.goThroughTiles) return;
  if (isMine && player) {
    PlayerRoster* pm = PlayerRoster::inst;
    NetworkPlayer* rec = pm ? pm->GetPlayer(&other.gameObject()) : nullptr;
    Player* struck = rec ? rec->player.Get() : nullptr;
    // The caster gets no hit from its own spell, though touching it still ends the projectile
    // below.
    if (struck && rec->networkID != casterID && struck->netView) {
      Vec2 dir = SpellHitData::HitDirection(struck->transform().position(), transform().position());
      SpellHitData hit{spellData->spellName, casterID, dir.x, dir.y};
      if (auto bytes = Serializer::Serialize(&hit)) struck->netView->Rpc(rpc::Hit, RpcTarget::All, *bytes);
    }
  }
  HitDestroy();
}

void SpellProjectile::HitDestroy() {
  if (ended_) return;
  // Set first, so later contacts and updates leave the stopped spell alone.
  ended_ = true;
  if (auto* col = gameObject().GetComponent<Collider>()) col->SetEnabled(false);
  if (rig) {
    rig->SetVelocity({0, 0});
    rig->SetKinematic(true);
  }
  const SpellOnHit& h = spellData->onHitTarget;
  if (h.doSpawnObject) {
    GameObject* fx = world().Instantiate(h.objectToSpawn, transform().position());
    // A destroy time of 0 or less sets no removal for the spawned object here.
    if (fx && h.objectToSpawnDestroyTime > 0) world().Destroy(fx, h.objectToSpawnDestroyTime);
  }
  world().Destroy(&gameObject());
}

}  // namespace qm
