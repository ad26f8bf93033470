// The hit record: which spell struck, who cast it, and from where. Carried
// as bytes inside the "Hit" call (see Serializer.h for the byte form).
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/Math.h"

namespace qm {

struct SpellHitData {
  std::string spellName;
  std::int32_t attackerID = 0;  // player id of the caster
  float hitDirX = 0;
  float hitDirY = 0;

  // The unit direction from the struck character to the projectile, x and
  // y of the normalised 3-component difference; (0, 0) when the two are
  // 0.00001 or less apart.
  static Vec2 HitDirection(Vec3 struckPosition, Vec3 projectilePosition);
};

}  // namespace qm
