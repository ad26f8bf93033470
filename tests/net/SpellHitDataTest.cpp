/*
 * Checks the hit direction, a two-part vector from the struck position towards the projectile,
 * against worked positions.
 */
#include "net/SpellHitData.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(SpellHitDataTest, HitDirectionPointsFromStruckToProjectile) {
  struct Case {
    const char* label;
    Vec3 struck, projectile;
    Vec2 expected;
  };
  // The length uses all three axes: (0, 3, 4) is 5 long, so y becomes 0.6 although x and y alone
  // would give 1. At 0.00001 apart or less the result is zero, which avoids dividing by almost
  // nothing.
  const Case cases[] = {
      {"3-4-5 triangle", {1, 1, 0}, {4, 5, 0}, {0.6f, 0.8f}},
      {"projectile to the left", {2, 0, 0}, {-3, 0, 0}, {-1, 0}},
      {"depth counts in the length", {0, 0, 0}, {0, 3, 4}, {0, 0.6f}},
      {"same position", {5, 5, 0}, {5, 5, 0}, {0, 0}},
      {"exactly the threshold apart", {0, 0, 0}, {0.00001f, 0, 0}, {0, 0}},
      {"just over the threshold", {0, 0, 0}, {0, -0.00002f, 0}, {0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Vec2 d = SpellHitData::HitDirection(c.struck, c.projectile);
    EXPECT_NEAR(d.x, c.expected.x, 1e-6f);
    EXPECT_NEAR(d.y, c.expected.y, 1e-6f);
  }
}

}  // namespace
}  // namespace qm
