/*
 * Gives a hit's direction, normalising before z is dropped: a difference of (3, 0, 4) becomes
 * (0.6, 0).
 */
#include "net/SpellHitData.h"

namespace qm {

Vec2 SpellHitData::HitDirection(Vec3 struckPosition, Vec3 projectilePosition) {
  return (projectilePosition - struckPosition).Normalized().xy();
}

}  // namespace qm
