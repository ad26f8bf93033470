/*
 * Checks how bodies and colliders follow their game objects through fixed steps. The tests build
 * boxes, change them through the body, the collider or the transform, step the world, and compare
 * positions, velocities and overlap queries. Expected numbers are worked out by hand from the step
 * length, with gravity or force changing the velocity before the body moves. Loops that reuse a
 * place destroy their objects and step once more, so the next case starts clear.
 */
#include <gtest/gtest.h>

#include "PhysicsTestKit.h"

namespace qm::physics_test {
namespace {

constexpr float kDt = World::kFixedDeltaTime;

struct BodiesTest : PhysicsTest {};

TEST_F(BodiesTest, FallingBodyGainsGravityTimesScaleEachStep) {
  struct Case {
    const char* name;
    Vec2 gravity;
    float gravityScale;
  };
  const Case cases[] = {
      {"default gravity", {0, -9.81f}, 1},
      {"half gravity scale", {0, -9.81f}, 0.5f},
      {"gravity scale 0 floats", {0, -9.81f}, 0},
      {"stronger world gravity", {0, -20}, 1},
      {"sideways world gravity", {3, 0}, 1},
  };
  const int n = 25;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    physics.SetGravity(c.gravity);
    GameObject* o = Box(c.name, {0, 10, 5}, {1, 1}, BodyType::Dynamic);
    Body(o).SetGravityScale(c.gravityScale);
    Step(n);
    // Over 25 steps of 0.02 at full default gravity the speed reaches -9.81 * 0.5 = -4.905.
    Vec2 g = c.gravity * c.gravityScale;
    Vec2 v = Body(o).velocity();
    EXPECT_NEAR(v.x, g.x * kDt * n, 1e-3f);
    EXPECT_NEAR(v.y, g.y * kDt * n, 1e-3f);
    // Semi-implicit Euler: each step moves by the velocity after that step.
    float travelled = kDt * kDt * n * (n + 1) / 2.0f;
    // The steps 1 to 25 add up to 325, so the factor is 0.0004 * 325 = 0.13 and the default case
    // ends at 10 - 9.81 * 0.13 = 8.72. Moving by the velocity before each step would give 300
    // instead of 325, well outside the tolerance.
    Vec3 p = o->transform.position();
    EXPECT_NEAR(p.x, g.x * travelled, 1e-3f);
    EXPECT_NEAR(p.y, 10 + g.y * travelled, 1e-3f);
    EXPECT_EQ(p.z, 5) << "depth is kept";
    // Destruction is complete after a step, so this Step clears the place for the next box.
    world.Destroy(o);
    Step();
  }
}

// Pushes again on each fixed step, since a force lasts only one. Needs a Rigidbody2D on the same
// object, which it uses without a null check.
struct PushEveryStep : Component {
  Vec2 force;
  void FixedUpdate() override { GetRigidbody()->AddForce(force); }
  Rigidbody2D* GetRigidbody() { return gameObject().GetComponent<Rigidbody2D>(); }
};

TEST_F(BodiesTest, ForceChangesVelocityByForceOverMassTimesStepAndIsClearedAfterIt) {
  const float masses[] = {1, 2, 0.25f};
  const Vec2 f{10, 4};
  for (float m : masses) {
    SCOPED_TRACE(m);
    GameObject* o = Box("body", {0, 0}, {1, 2}, BodyType::Dynamic);
    // Without gravity the force alone changes the velocity. For mass 0.25 one step gives 10 / 0.25
    // * 0.02 = 0.8.
    Body(o).SetGravityScale(0);
    Body(o).SetMass(m);
    EXPECT_FLOAT_EQ(Body(o).mass(), m);
    Body(o).AddForce(f);
    Step();
    EXPECT_NEAR(Body(o).velocity().x, f.x / m * kDt, 1e-5f);
    EXPECT_NEAR(Body(o).velocity().y, f.y / m * kDt, 1e-5f);
    // A force that was not cleared would double the velocity here.
    Step();
    EXPECT_NEAR(Body(o).velocity().x, f.x / m * kDt, 1e-5f) << "a force lasts one step";
    world.Destroy(o);
    Step();
  }
}

TEST_F(BodiesTest, ForceAddedInFixedUpdateActsInThatSameStep) {
  GameObject* o = Box("body", {0, 0}, {1, 1}, BodyType::Dynamic);
  Body(o).SetGravityScale(0);
  Body(o).SetMass(2);
  o->AddComponent<PushEveryStep>()->force = {0, 8};
  Step(10);
  // Ten pushes of 8 / 2 * 0.02 make 0.8. A force that acted one step late would give only nine,
  // 0.72.
  EXPECT_NEAR(Body(o).velocity().y, 10 * 8 / 2.0f * kDt, 1e-4f);
}

TEST_F(BodiesTest, KinematicBodyMovesWithItsVelocityIgnoresGravityForcesAndPushes) {
  GameObject* k = Box("platform", {0, 0}, {4, 1}, BodyType::Kinematic);
  Body(k).SetVelocity({2, 1});
  // Added to a kinematic body, this force must leave the velocity at {2, 1}, as checked below.
  Body(k).AddForce({0, -1000});
  GameObject* rider = Box("rider", {0, 1.5f}, {1, 1}, BodyType::Dynamic);
  Body(rider).SetMass(50);
  Step(50);
  Vec3 p = k->transform.position();
  // 50 steps of 0.02 make one second, so the distance equals the velocity.
  EXPECT_NEAR(p.x, 2.0f, 1e-3f);
  EXPECT_NEAR(p.y, 1.0f, 1e-3f);
  EXPECT_NEAR(Body(k).velocity().x, 2, 1e-6f);
  EXPECT_NEAR(Body(k).velocity().y, 1, 1e-6f);
  // Resting contact puts the centres 1.0 apart, half of each height. The 0.9 leaves room for a
  // slight overlap.
  EXPECT_GT(rider->transform.position().y, p.y + 0.9f) << "the heavy rider stands on it, not in it";
}

TEST_F(BodiesTest, MovingTheTransformByCodeTeleportsTheBodyAndKeepsItsVelocity) {
  GameObject* o = Box("player", {0, 0}, {1, 1}, BodyType::Dynamic);
  Step(10);
  Vec2 v = Body(o).velocity();
  o->transform.SetPosition({0, 100, 0});  // respawn parking
  Step();
  // The new place is taken before the step, then gravity acts, then the body moves. After ten
  // steps v.y is about -1.962, so this step runs at -2.158 and ends at 99.957.
  float expectedY = 100 + (v.y - 9.81f * kDt) * kDt;
  EXPECT_NEAR(o->transform.position().y, expectedY, 1e-3f);
  EXPECT_NEAR(Body(o).position().y, expectedY, 1e-3f);
  EXPECT_NEAR(Body(o).velocity().y, v.y - 9.81f * kDt, 1e-4f);

  // A kinematic copy placed by code every frame follows exactly.
  GameObject* copy = Box("copy", {5, 5}, {1, 1}, BodyType::Kinematic);
  // Checking after each step shows that the body does not lag one step behind the transform.
  for (int i = 1; i <= 5; ++i) {
    copy->transform.SetPosition({5.0f + i, 5, 0});
    Step();
    EXPECT_NEAR(Body(copy).position().x, 5.0f + i, 1e-5f);
    EXPECT_NEAR(copy->transform.position().x, 5.0f + i, 1e-5f);
  }
}

TEST_F(BodiesTest, MovingAStaticColliderByCodeMovesItsBody) {
  GameObject* ground = Box("ground", {0, 0}, {4, 1}, std::nullopt, false, "Ground");
  // Its lower edge starts at 0.7, above the ground's top at 0.5, so it drops 0.2 and rests with
  // its centre at 1.0.
  GameObject* o = Box("player", {0, 1.2f}, {1, 1}, BodyType::Dynamic);
  Step(50);
  EXPECT_NEAR(o->transform.position().y, 1.0f, 0.02f) << "resting on the ground";
  ground->transform.SetPosition({10, 0, 0});
  // The ground now spans 8 to 12, clear of the player at 0. Falling for 25 steps covers about
  // 1.28, enough to pass below 0 from 1.0.
  Step(25);
  EXPECT_LT(o->transform.position().y, 0.0f) << "nothing under it any more";
  EXPECT_EQ(physics.OverlapBox({10, 0}, {0.5f, 0.5f}).size(), 1u);
}

TEST_F(BodiesTest, DeactivationPausesTheBodyAndDestructionRemovesIt) {
  GameObject* o = Box("player", {0, 0}, {1, 1}, BodyType::Dynamic);
  Step(5);
  EXPECT_EQ(physics.BodyCount(), 1u);
  Vec2 v = Body(o).velocity();
  o->SetActive(false);
  Vec3 parked = o->transform.position();
  Step(20);
  EXPECT_EQ(o->transform.position(), parked);
  EXPECT_TRUE(physics.OverlapBox(parked.xy(), {0.5f, 0.5f}).empty()) << "an inactive body is not in the world";
  // Moved while inactive, so the new place must be picked up on activation, not the one the body
  // left.
  o->transform.SetPosition({3, 3, 0});
  o->SetActive(true);
  Step();
  EXPECT_NEAR(o->transform.position().x, 3, 1e-4f) << "moved while away";
  // `v` was read before the pause. Only the one step after activation adds gravity; the 20 steps
  // in between add nothing.
  EXPECT_NEAR(Body(o).velocity().y, v.y - 9.81f * kDt, 1e-4f) << "the body kept its velocity";
  world.Destroy(o);
  Step();
  EXPECT_EQ(physics.BodyCount(), 0u);
}

TEST_F(BodiesTest, SimulatedOffHoldsTheBodyOutOfTheWorld) {
  GameObject* o = Box("player", {0, 0}, {1, 1}, BodyType::Dynamic);
  Body(o).SetSimulated(false);
  Step(10);
  // Exact comparison: not even one step of gravity may reach the body.
  EXPECT_EQ(o->transform.position(), Vec3(0, 0, 0));
  Body(o).SetSimulated(true);
  Step();
  EXPECT_LT(o->transform.position().y, 0);
}

TEST_F(BodiesTest, ScaleSizesTheBoxAndANegativeScaleMirrorsTheOffset) {
  GameObject* o = Box("projectile", {10, 0}, {1, 0.5f}, std::nullopt);
  Col(o).SetOffset({0.5f, 0});
  o->transform.SetLocalScale({-2, 1, 1});
  // The offset is scaled too: 0.5 * -2 = -1 puts the centre at 9, and the width of 1 becomes 2, so
  // the box spans 8 to 10.
  Bounds b = Col(o).bounds();
  EXPECT_NEAR(b.min.x, 8, 1e-5f);
  EXPECT_NEAR(b.max.x, 10, 1e-5f);
  EXPECT_NEAR(b.size().y, 0.5f, 1e-5f);
  EXPECT_NEAR(b.center.x, 9, 1e-5f);
  Step();  // the body takes the new scale before the step
  EXPECT_EQ(physics.OverlapBox({8.3f, 0}, {0.1f, 0.1f}).size(), 1u);
  // An offset that was not mirrored would put the box at 10 to 12, and this query would find it.
  EXPECT_TRUE(physics.OverlapBox({10.5f, 0}, {0.1f, 0.1f}).empty());
}

TEST_F(BodiesTest, TurningRoundDoesNotEndTheGroundContact) {
  Box("ground", {0, 0}, {10, 1}, std::nullopt, false, "Ground");
  GameObject* p = Box("player", {0, 1.2f}, {1, 1}, BodyType::Dynamic, false, "Player");
  ASSERT_TRUE(StepUntil([&] { return Log(p).Count("enter") == 1; }));
  for (int i = 0; i < 6; ++i) {
    // The sign flips on every pass, starting with -1, so each step sees a real change of scale. If
    // that broke the contact, an exit and a second enter would be logged.
    p->transform.SetLocalScale({i % 2 ? 1.0f : -1.0f, 1, 1});
    Step();
  }
  EXPECT_EQ(Log(p).Count("exit"), 0);
  EXPECT_EQ(Log(p).Count("enter"), 1);
}

TEST_F(BodiesTest, FrozenRotationByDefaultElseTheBodyTurnsAndWritesItsRotation) {
  for (bool freeze : {true, false}) {
    SCOPED_TRACE(freeze);
    GameObject* ground = Box("ground", {0, 0}, {10, 1}, std::nullopt);
    // Dropped so that it lands on a corner.
    GameObject* o = Box("box", {0, 3}, {1, 1}, BodyType::Dynamic);
    o->transform.SetRotation(30);
    // Only the second pass sets the flag, so the first one tests the default.
    if (!freeze) Body(o).SetFreezeRotation(false);
    EXPECT_TRUE(Body(o).freezeRotation() == freeze);
    Step(100);
    float r = o->transform.rotation();
    if (freeze) {
      EXPECT_FLOAT_EQ(r, 30);
    } else {
      EXPECT_GT(std::abs(r - 30), 5) << "it tipped over";
    }
    world.Destroy(o);
    world.Destroy(ground);
    Step();
  }
}

TEST_F(BodiesTest, BadMassIsRefusedWithOneLogLine) {
  GameObject* o = Box("body", {0, 0}, {1, 1}, BodyType::Dynamic);
  Body(o).SetMass(0);
  // The refused value leaves the mass at its default of 1.
  EXPECT_FLOAT_EQ(Body(o).mass(), 1);
  ASSERT_EQ(world.GetLog().Lines().size(), 1u);
  EXPECT_TRUE(world.GetLog().Contains("the mass must be positive", LogLevel::Error));
}

TEST_F(BodiesTest, ComponentsAddedInAnyOrderShareOneBody) {
  GameObject* a = world.CreateObject("collider first");
  a->AddComponent<BoxCollider2D>();
  a->AddComponent<Rigidbody2D>();
  GameObject* b = world.CreateObject("body first");
  // Kept 5 away from the first object, so that the two do not touch.
  b->transform.SetPosition({5, 0, 0});
  b->AddComponent<Rigidbody2D>();
  b->AddComponent<BoxCollider2D>();
  // Two bodies for four components: the collider and the rigid body of one object share theirs,
  // whichever came first.
  EXPECT_EQ(physics.BodyCount(), 2u);
  Step(5);
  EXPECT_LT(a->transform.position().y, 0) << "the collider moved onto the dynamic body";
  EXPECT_LT(b->transform.position().y, 0);
  // Destroys the component only; the object and its collider stay.
  world.Destroy(a->GetComponent<Rigidbody2D>());
  Step();
  // Read after the step that completes the removal, so any later movement would be a fault.
  Vec3 p = a->transform.position();
  Step(5);
  EXPECT_EQ(a->transform.position(), p) << "without its body the collider is static";
  // The collider must still be found by queries: losing its rigid body does not take it out of the
  // world.
  EXPECT_EQ(physics.OverlapBox(p.xy(), {0.2f, 0.2f}).size(), 1u);
}

}  // namespace
}  // namespace qm::physics_test
