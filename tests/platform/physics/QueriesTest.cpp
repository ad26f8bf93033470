/*
 * Places boxes in a physics world and asks it directly what a ray or a box meets. No test here
 * steps the world, so the queries must see colliders as soon as they are created, and stop seeing
 * them as soon as their object is inactive.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "PhysicsTestKit.h"

namespace qm::physics_test {
namespace {

struct QueriesTest : PhysicsTest {};

TEST_F(QueriesTest, RaycastFindsTheNearestSolidColliderAndSkipsTriggersUnlessAsked) {
  GameObject* ground = Box("ground", {0, 0}, {10, 1}, std::nullopt, false, "Ground");
  GameObject* pickup = Box("pickup", {0, 2}, {1, 1}, std::nullopt, true);
  Box("deep", {0, -5}, {10, 1}, std::nullopt);
  // Going down from y 5, the ray meets the pickup's top at 2.5, the ground's at 0.5 and the deep
  // box's at -4.5. With triggers skipped, the ground is nearest, at 5 - 0.5 = 4.5.
  auto hit = physics.Raycast({0, 5}, {0, -1}, 20);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->collider, &Col(ground));
  EXPECT_NEAR(hit->point.y, 0.5f, 0.02f);
  EXPECT_NEAR(hit->distance, 4.5f, 0.02f);
  EXPECT_NEAR(hit->normal.y, 1, 1e-5f);
  auto withTriggers = physics.Raycast({0, 5}, {0, -1}, 20, true);
  ASSERT_TRUE(withTriggers.has_value());
  EXPECT_EQ(withTriggers->collider, &Col(pickup));
  // A length of 3 ends at y 2, short of the ground.
  EXPECT_FALSE(physics.Raycast({0, 5}, {0, -1}, 3).has_value()) << "too short";
  EXPECT_FALSE(physics.Raycast({0, 5}, {0, 0}, 3).has_value()) << "no direction";
}

TEST_F(QueriesTest, OverlapBoxListsTheCollidersItTouches) {
  GameObject* a = Box("a", {0, 0}, {1, 1}, std::nullopt);
  GameObject* b = Box("b", {2, 0}, {1, 1}, BodyType::Dynamic);
  Body(b).SetGravityScale(0);
  GameObject* t = Box("t", {4, 0}, {1, 1}, std::nullopt, true);
  // The area spans x -0.1 to 4.1, so it reaches into all three boxes.
  auto found = physics.OverlapBox({2, 0}, {4.2f, 0.5f});
  // Reads the current list through a reference, and fails if a collider is listed twice.
  auto has = [&](GameObject* o) { return std::count(found.begin(), found.end(), &Col(o)) == 1; };
  EXPECT_TRUE(has(a));
  EXPECT_TRUE(has(b));
  EXPECT_TRUE(has(t)) << "triggers are listed by default";
  found = physics.OverlapBox({2, 0}, {4.2f, 0.5f}, 0, false);
  EXPECT_FALSE(has(t));
  EXPECT_TRUE(physics.OverlapBox({2, 5}, {1, 1}).empty());
  a->SetActive(false);
  found = physics.OverlapBox({0, 0}, {0.5f, 0.5f});
  EXPECT_TRUE(found.empty()) << "inactive objects are out of the world";
}

}  // namespace
}  // namespace qm::physics_test
