// Starts a projectile on the client that makes it; never sent.
#pragma once

#include "platform/engine/Math.h"
#include "spells/SpellData.h"

namespace qm {

struct SpellProjectileData {
  SpellProjectileData(int casterID_, bool isMine_, const SpellData* spell_, Vec2 velocity_)
      : casterID(casterID_), isMine(isMine_), spell(spell_), velocity(velocity_) {}

  int casterID;
  bool isMine;
  const SpellData* spell;
  Vec2 velocity;
};

}  // namespace qm
