// A flying spell: launched from the cast position, turned along its flight
// path, optionally weaving; it ends at the first tile or character it
// touches. Only the caster's own copy reports hits.
#pragma once

#include "spells/Spell.h"
#include "spells/SpellProjectileData.h"

namespace qm {

class Rigidbody2D;

class SpellProjectile : public Spell {
 public:
  static constexpr float kLifetime = 5;

  Rigidbody2D* rig = nullptr;

  void Awake() override;
  void Update() override;
  void OnTriggerEnter(Collider& other) override;

  void Initiate(const SpellProjectileData& data);
  void VelocityAffector();
  void HitDestroy();
  bool Ended() const { return ended_; }

 private:
  bool ended_ = false;
};

}  // namespace qm
