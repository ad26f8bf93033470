/*
 * Checks vector helpers at their numeric limits, random draws by their bounds and repeatability,
 * and that log lines land in the world whose scope is open. The tests share no state: random tests
 * seed their own generators with fixed numbers, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include "platform/engine/Math.h"
#include "platform/engine/Random.h"
#include "platform/engine/World.h"

namespace qm {
namespace {

TEST(Vectors, EqualityUsesSquaredDistanceBelowOneE10) {
  struct Case {
    Vec3 a, b;
    bool equal;
  };
  // The tolerance is absolute: the last row differs by only one part in ten thousand, but 0.01
  // squared is 1e-4, far above 1e-10.
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}, true},
      {{0, 0, 0}, {0.000009f, 0, 0}, true},   // 8.1e-11
      {{0, 0, 0}, {0.000011f, 0, 0}, false},  // 1.21e-10
      {{0, 100, 0}, {0, 100.01f, 0}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.b.x << "," << c.b.y);
    EXPECT_EQ(c.a == c.b, c.equal);
  }
}

TEST(Vectors, TinyVectorsNormaliseToZero) {
  EXPECT_EQ(Vec3(0.00001f, 0, 0).Normalized(), Vec3());
  EXPECT_EQ(Vec3(0, 0, 0).Normalized(), Vec3());
  // Twice the length that gave zero above now gives a unit vector, so the cutoff lies between
  // 0.00001 and 0.00002.
  Vec3 n = Vec3(0.00002f, 0, 0).Normalized();
  EXPECT_FLOAT_EQ(n.x, 1);
  Vec3 d = Vec3(3, 4, 0).Normalized();
  EXPECT_FLOAT_EQ(d.x, 0.6f);
  EXPECT_FLOAT_EQ(d.y, 0.8f);
  EXPECT_EQ(Vec2(0, 0.000005f).Normalized(), Vec2());
}

TEST(Vectors, MoveTowardsAndLerpStopAtTheTarget) {
  EXPECT_EQ(MoveTowards(Vec3(0, 0, 0), Vec3(10, 0, 0), 3), Vec3(3, 0, 0));
  EXPECT_EQ(MoveTowards(Vec3(0, 0, 0), Vec3(1, 0, 0), 3), Vec3(1, 0, 0));
  EXPECT_FLOAT_EQ(MoveTowards(5.0f, 0.0f, 2.0f), 3.0f);
  EXPECT_EQ(Lerp(Vec3(0, 0, 0), Vec3(10, 10, 0), 0.5f), Vec3(5, 5, 0));
  // A factor of 2 is held at 1; unclamped it would give (20, 20, 0).
  EXPECT_EQ(Lerp(Vec3(0, 0, 0), Vec3(10, 10, 0), 2.0f), Vec3(10, 10, 0));
  EXPECT_FLOAT_EQ(Distance(Vec3(0, 0, 0), Vec3(3, 4, 0)), 5);
}

TEST(RandomDraws, IntegerRangeExcludesTheTopAndCollapsesWhenEmpty) {
  Random r(42);
  EXPECT_EQ(r.Range(5, 5), 5);
  // A top below the bottom returns the first argument, with no swapping of the two.
  EXPECT_EQ(r.Range(5, 2), 5);
  bool seen[4] = {};
  for (int i = 0; i < 1000; ++i) {
    int v = r.Range(0, 4);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 4);
    seen[v] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(RandomDraws, FloatRangeStaysInsideBothEnds) {
  Random r(7);
  for (int i = 0; i < 1000; ++i) {
    float v = r.Range(-2.0f, 3.0f);
    ASSERT_GE(v, -2.0f);
    ASSERT_LE(v, 3.0f);
  }
  EXPECT_EQ(r.Range(1.5f, 1.5f), 1.5f);
}

TEST(RandomDraws, PointsInsideTheUnitCircle) {
  Random r(3);
  float maxLen = 0;
  for (int i = 0; i < 1000; ++i) {
    Vec2 p = r.InsideUnitCircle();
    // The small slack allows for float rounding on the rim.
    ASSERT_LE(p.SqrMagnitude(), 1.0f + 1e-6f);
    maxLen = std::max(maxLen, p.Magnitude());
  }
  // With uniform area, 1 - 0.81 = 19% of points lie beyond 0.9, so a thousand draws should easily
  // reach it.
  EXPECT_GT(maxLen, 0.9f);  // uniform in area, not bunched at the centre
}

TEST(RandomDraws, SameSeedSameSequence) {
  Random a(99), b(99);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a.Range(0, 1000), b.Range(0, 1000));
}

TEST(WorldLog, KeepsTheLinesAWorldWroteApartFromOtherWorlds) {
  World a(WorldConfig{"a", 0, nullptr}), b(WorldConfig{"b", 0, nullptr});
  {
    // LogInfo takes no world; the open scope decides where the line goes, and the braces close it
    // before the next opens.
    World::Scope s(a);
    LogInfo("Room created with the code of 'ABCDE'");
  }
  {
    World::Scope s(b);
    LogError("The tile 'Brick' cannot be found.");
  }
  ASSERT_EQ(a.GetLog().Lines().size(), 1u);
  EXPECT_EQ(a.GetLog().Lines()[0].level, LogLevel::Info);
  EXPECT_TRUE(b.GetLog().Contains("The tile 'Brick' cannot be found.", LogLevel::Error));
  EXPECT_FALSE(a.GetLog().Contains("Brick"));
}

}  // namespace
}  // namespace qm
