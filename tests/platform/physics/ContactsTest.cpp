/*
 * Steps a physics world frame by frame and checks which enter, exit and trigger callbacks its
 * objects receive, how often, and with what point and normal. Boxes built through the fixture
 * carry a log that records each callback, so a test arranges boxes, steps until something is
 * logged or for a set number of frames, then reads both sides' logs. Later tests add components
 * that disable, hide or destroy objects from inside a callback. The last test does without the
 * fixture: it runs one scene in two worlds and compares the order of callbacks and the final
 * positions.
 */
#include <gtest/gtest.h>

#include "PhysicsTestKit.h"

namespace qm::physics_test {
namespace {

struct ContactsTest : PhysicsTest {};

// The character's own test for ground: below its middle, within its width,
// edges excluded.
bool UnderAndWithin(const Bounds& b, Vec3 p) { return p.y < b.center.y && p.x < b.max.x && b.min.x < p.x; }

// The cases share one world, so each builds its own pair and removes it at the end. The player
// starts at y 3 and falls onto a ground whose top face is at 0 + 1/2 = 0.5.
TEST_F(ContactsTest, LandingOnABoxBeginsOnItsTopFaceUnderThePlayerAndLeavingEndsIt) {
  struct Case {
    const char* name;
    bool playerFirst;  // decides which fixture Box2D calls A
    // At 4.8 the player spans 4.3 to 5.3 while the ground ends at 5, so they share only 4.3 to 5.
    // A reported point on the player's own edge, 4.3, would fail the strict comparison in
    // UnderAndWithin.
    float playerX;
  };
  const Case cases[] = {
      {"ground made first", false, 0},
      {"player made first", true, 0},
      {"player overhangs the right edge", false, 4.8f},
      {"player overhangs the left edge, made first", true, -4.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameObject* player = nullptr;
    if (c.playerFirst) player = Box("player", {c.playerX, 3}, {1, 1}, BodyType::Dynamic, false, "Player");
    GameObject* ground = Box("ground", {0, 0}, {10, 1}, std::nullopt, false, "Ground");
    if (!c.playerFirst) player = Box("player", {c.playerX, 3}, {1, 1}, BodyType::Dynamic, false, "Player");

    // Fatal on failure, because the entry read next would otherwise be a null pointer.
    ASSERT_TRUE(StepUntil([&] { return Log(player).Count("enter") > 0; }));
    // This points into the log's vector. Read it before stepping again, since a new entry may move
    // the storage.
    const auto* e = Log(player).First("enter");
    EXPECT_EQ(e->other, "ground");
    EXPECT_EQ(e->tag, "Ground");
    EXPECT_EQ(e->collider, &Col(ground));
    // Box2D can give two manifold points for a flat box on a box, yet one contact is expected
    // here.
    EXPECT_EQ(e->contactCount, 1);
    EXPECT_NEAR(e->point.y, 0.5f, 0.02f) << "on the top face";
    EXPECT_TRUE(UnderAndWithin(Col(player).bounds(), e->point)) << e->point.x << "," << e->point.y;
    EXPECT_NEAR(e->normal.x, 0, 1e-5f);
    EXPECT_NEAR(e->normal.y, 1, 1e-5f) << "pointing from the ground to the player";
    // The ground hears the same landing from its own side, so its normal is the player's turned
    // round.
    const auto* g = Log(ground).First("enter");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->tag, "Player");
    EXPECT_NEAR(g->normal.y, -1, 1e-5f);

    // Ten more frames at rest must add neither a second enter nor a brief exit.
    Step(10);
    EXPECT_EQ(Log(player).Count("enter"), 1) << "resting is one contact";
    EXPECT_EQ(Log(player).Count("exit"), 0);
    // An upward push lifts the player off, and the exit has to arrive within 20 frames.
    Body(player).SetVelocity({0, 8});
    ASSERT_TRUE(StepUntil([&] { return Log(player).Count("exit") > 0; }, 20));
    EXPECT_EQ(Log(player).First("exit")->collider, &Col(ground));
    EXPECT_EQ(Log(ground).Count("exit"), 1);
    // The next case builds at the same place, so a ground left behind would catch its player too.
    world.Destroy(player);
    world.Destroy(ground);
    Step();
  }
}

// Without gravity the player slides straight along x. Its right edge starts at 0.5 and the wall's
// left face is at 2.5, so at speed 4 the gap of 2 closes in half a second.
TEST_F(ContactsTest, TouchingAWallFromTheSideIsNotUnderThePlayer) {
  physics.SetGravity({0, 0});
  Box("wall", {3, 0}, {1, 10}, std::nullopt, false, "Ground");
  GameObject* player = Box("player", {0, 0}, {1, 1}, BodyType::Dynamic, false, "Player");
  Body(player).SetVelocity({4, 0});
  ASSERT_TRUE(StepUntil([&] { return Log(player).Count("enter") > 0; }, 100));
  const auto* e = Log(player).First("enter");
  EXPECT_FALSE(UnderAndWithin(Col(player).bounds(), e->point)) << e->point.x << "," << e->point.y;
  // The normal points from the other object to the one that hears, here from the wall back towards
  // negative x.
  EXPECT_NEAR(e->normal.x, -1, 1e-5f);
}

// The tiles meet at x 0.5 and the player spans 0.1 to 0.9, so it rests 0.4 on each. Each tile must
// give a contact of its own, with a point strictly inside the player's width.
TEST_F(ContactsTest, StandingOnTwoTilesGivesTwoContactsUnderThePlayer) {
  Box("tile a", {0, 0}, {1, 1}, std::nullopt, false, "Ground");
  Box("tile b", {1, 0}, {1, 1}, std::nullopt, false, "Ground");
  GameObject* player = Box("player", {0.5f, 2}, {0.8f, 0.8f}, BodyType::Dynamic, false, "Player");
  ASSERT_TRUE(StepUntil([&] { return Log(player).Count("enter") == 2; }, 200));
  for (const auto& e : Log(player).entries) {
    SCOPED_TRACE(e.other);
    EXPECT_TRUE(UnderAndWithin(Col(player).bounds(), e.point));
  }
}

// ---- triggers between every kind of body

struct TriggerCase {
  const char* name;
  std::optional<BodyType> triggerBody;  // none: a collider without a Rigidbody2D
  std::optional<BodyType> otherBody;
  bool otherIsTrigger;
  Vec3 otherStart;
  Vec2 otherVelocity;
  bool moveOtherByTransform;  // by code each frame, as replication does
  // True when both logs must hold exactly one trigger entry after the run, false when both must
  // hold none.
  bool expectEntry;
};

// Box2D on its own pairs two bodies only if at least one is dynamic. The rows with only kinematic
// and static bodies therefore cover entries that need more than its default pairing, and the row
// with two static colliders expects none.
TEST_F(ContactsTest, TriggerEntryReachesBothObjectsForEveryPairThatCanMove) {
  using B = BodyType;
  const TriggerCase cases[] = {
      {"pickup and a kinematic remote player moved by code", std::nullopt, B::Kinematic, false, {-3, 0}, {}, true, true},
      {"kinematic projectile and a kinematic remote player", B::Kinematic, B::Kinematic, false, {-3, 0}, {5, 0}, false, true},
      {"pickup and a falling dynamic player", std::nullopt, B::Dynamic, false, {0, 3}, {}, false, true},
      {"pickup and a dynamic player moved by code", std::nullopt, B::Dynamic, false, {-3, 0}, {}, true, true},
      {"dynamic projectile and a static tile", B::Dynamic, std::nullopt, false, {0, 0}, {}, false, true},
      {"a pickup and a static tile never meet", std::nullopt, std::nullopt, false, {0, 0}, {}, false, false},
      {"two triggers: projectile through a pickup", B::Kinematic, std::nullopt, true, {0, 0}, {}, false, true},
  };
  for (const TriggerCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameObject* trigger = Box("trigger", {0, 0}, {1, 1}, c.triggerBody, true, "Pickup");
    // Without gravity a dynamic trigger stays at the origin, where the other box is meant to meet
    // it.
    if (c.triggerBody == B::Dynamic) Body(trigger).SetGravityScale(0);
    GameObject* other = Box("other", c.otherStart, {1, 1}, c.otherBody, c.otherIsTrigger, "Player");
    // Body dereferences the component, so it may be called only where the case asked for a
    // Rigidbody2D.
    if (c.otherBody) Body(other).SetVelocity(c.otherVelocity);
    for (int i = 0; i < 60; ++i) {
      if (c.moveOtherByTransform) {
        Vec3 p = other->transform.position();
        // Moves 0.1 a frame from -3 and stops at 0. The unit boxes begin to touch near x -1, after
        // about 20 frames, and the rest of the 60 frames are spent overlapping, which would expose
        // a repeated entry.
        other->transform.SetPosition({std::min(p.x + 0.1f, 0.0f), p.y, 0});
        // Gravity is off before the first step, so a dynamic body moved by code keeps its height
        // instead of falling past the trigger.
        if (c.otherBody == B::Dynamic) Body(other).SetGravityScale(0);
      }
      Step();
    }
    int expected = c.expectEntry ? 1 : 0;
    EXPECT_EQ(Log(trigger).Count("trigger"), expected) << "once, however long they overlap";
    EXPECT_EQ(Log(other).Count("trigger"), expected);
    if (c.expectEntry) {
      EXPECT_EQ(Log(trigger).First("trigger")->tag, "Player");
      EXPECT_EQ(Log(trigger).First("trigger")->collider, &Col(other));
      EXPECT_EQ(Log(other).First("trigger")->tag, "Pickup");
    }
    // Counted on both sides, because a solid contact could be logged by either object.
    EXPECT_EQ(Log(trigger).Count("enter") + Log(other).Count("enter"), 0) << "triggers do not collide";
    world.Destroy(trigger);
    world.Destroy(other);
    Step();
  }
}

TEST_F(ContactsTest, TriggerFiresAgainAfterTheBodyLeftAndCameBack) {
  GameObject* pickup = Box("pickup", {0, 0}, {1, 1}, std::nullopt, true);
  GameObject* copy = Box("copy", {0, 0}, {1, 1}, BodyType::Kinematic, false, "Player");
  // Three frames of standing overlap must count as a single entry.
  Step(3);
  EXPECT_EQ(Log(pickup).Count("trigger"), 1);
  // At x 5 the unit boxes are 4 apart, which ends the overlap. Coming back to 0.3 overlaps again
  // and must count as a new entry.
  copy->transform.SetPosition({5, 0, 0});
  Step(3);
  copy->transform.SetPosition({0.3f, 0, 0});
  Step(3);
  EXPECT_EQ(Log(pickup).Count("trigger"), 2);
}

TEST_F(ContactsTest, TriggerOnAMovingStaticColliderNoticesAStandingBody) {
  // Pickups float by moving their transform.
  GameObject* pickup = Box("pickup", {0, -3}, {1, 1}, std::nullopt, true);
  GameObject* copy = Box("copy", {0, 0}, {1, 1}, BodyType::Kinematic, false, "Player");
  // The pickup rises 0.1 a frame from -3 and reaches the standing body near y -1, after about 20
  // frames, so the limit of 40 leaves room. The loop stops at the first entry.
  for (int i = 0; i < 40 && Log(pickup).Count("trigger") == 0; ++i) {
    pickup->transform.SetPosition(pickup->transform.position() + Vec3(0, 0.1f, 0));
    Step();
  }
  EXPECT_EQ(Log(pickup).Count("trigger"), 1);
  EXPECT_EQ(Log(copy).Count("trigger"), 1);
}

// ---- switching off

TEST_F(ContactsTest, SwitchingAColliderOffEndsItsContactsAtOnceAndStopsNewOnes) {
  GameObject* ground = Box("ground", {0, 0}, {10, 1}, std::nullopt, false, "Ground");
  GameObject* player = Box("player", {0, 1.5f}, {1, 1}, BodyType::Dynamic, false, "Player");
  ASSERT_TRUE(StepUntil([&] { return Log(player).Count("enter") == 1; }));
  // This runs between steps, and the exit is checked with no step after it: SetEnabled itself must
  // deliver it.
  Col(ground).SetEnabled(false);
  EXPECT_EQ(Log(player).Count("exit"), 1) << "delivered when it left, not a step later";
  EXPECT_EQ(Log(player).First("exit")->collider, &Col(ground));
  Step(30);
  EXPECT_LT(player->transform.position().y, 0) << "fell through";
  EXPECT_EQ(Log(player).Count("enter"), 1);

  // At x 20 this second scene is clear of the ground, which ends at x 5, and of the falling
  // player.
  GameObject* pickup = Box("pickup", {20, 0}, {1, 1}, std::nullopt, true);
  // Switched off before the other box exists, so no earlier overlap can be remembered when it is
  // switched on again.
  Col(pickup).SetEnabled(false);
  GameObject* copy = Box("copy", {20, 0}, {1, 1}, BodyType::Kinematic, false, "Player");
  Step(5);
  EXPECT_EQ(Log(pickup).Count("trigger"), 0);
  Col(pickup).SetEnabled(true);
  Step();
  EXPECT_EQ(Log(pickup).Count("trigger"), 1) << "switched on while overlapping";
  EXPECT_EQ(Log(copy).Count("trigger"), 1);
}

// On a trigger hit it counts, then switches off its collider, stops, turns kinematic and destroys
// its own object, all inside the callback. Box2D refuses a change of body type while its own step
// is running, so PhysicsWorld has to cope with such requests from a callback.
struct EndOnFirstHit : Component {
  // The counter belongs to the test, because the component goes away with its object. It must be
  // set before the first step, as the callback dereferences it unchecked.
  int* hits = nullptr;
  void OnTriggerEnter(Collider&) override {
    ++*hits;
    gameObject().GetComponent<Collider>()->SetEnabled(false);
    gameObject().GetComponent<Rigidbody2D>()->SetVelocity({});
    gameObject().GetComponent<Rigidbody2D>()->SetBodyType(BodyType::Kinematic);
    world().Destroy(&gameObject());
  }
};

// The tile ends at y 0.5 where the player begins, and the projectile spans y 0.25 to 0.75, so it
// meets both at once. Its right edge is at 0.45 and theirs start at 0.5; at speed 30 that gap
// takes 1/600 s.
TEST_F(ContactsTest, AProjectileThatSwitchesItsColliderOffOnItsFirstHitHearsNoOther) {
  // A tile and a player reached in the same step.
  Box("tile", {1, 0}, {1, 1}, std::nullopt, false, "Ground");
  GameObject* player = Box("player", {1, 1}, {1, 1}, BodyType::Kinematic, false, "Player");
  GameObject* projectile = Box("projectile", {0.2f, 0.5f}, {0.5f, 0.5f}, BodyType::Dynamic, true);
  Body(projectile).SetGravityScale(0);
  Body(projectile).SetVelocity({30, 0});
  int hits = 0;
  projectile->AddComponent<EndOnFirstHit>()->hits = &hits;
  Step();
  ASSERT_EQ(hits, 1);
  Step(5);
  // The two possible targets share one entry: the one that was hit hears it, the other must hear
  // nothing.
  EXPECT_EQ(Log(player).Count("trigger") + world.Find("tile")->GetComponent<ContactLog>()->Count("trigger"), 1);
}

// ---- objects going away

struct DestroyOnContact : Component {
  // Both flags default to true, and a test clears the one it does not want.
  bool destroySelf = true;
  bool destroyOther = true;
  void OnCollisionEnter(const Collision& c) override { Act(c.gameObject); }
  void OnTriggerEnter(Collider& other) override { Act(&other.gameObject()); }
  // A contact can ask for the same object twice, once from the ground and once from the faller
  // itself, so Destroy has to accept a repeated request within a step.
  void Act(GameObject* other) {
    if (destroyOther) world().Destroy(other);
    if (destroySelf) world().Destroy(&gameObject());
  }
};

TEST_F(ContactsTest, DestroyingObjectsDuringContactCallbacksIsSafe) {
  // Several bodies touch the ground and a trigger in one step; the ground
  // destroys whatever lands on it, each faller destroys itself, the pickup
  // destroys both sides.
  GameObject* ground = Box("ground", {0, 0}, {20, 1}, std::nullopt, false, "Ground");
  ground->AddComponent<DestroyOnContact>()->destroySelf = false;
  for (int i = 0; i < 6; ++i) {
    // The fallers stand at x -5, -3, -1, 1, 3 and 5 with their undersides at 0.5, level with the
    // ground's top. Even ones are triggers and odd ones solid, so both callbacks run.
    GameObject* b = Box("faller", {-5.0f + 2 * i, 1.0f}, {1, 1}, BodyType::Dynamic, i % 2 == 0);
    b->AddComponent<DestroyOnContact>()->destroyOther = false;
  }
  // Spans x -6.5 to -3.5 and so overlaps the first faller, which is a trigger as well.
  GameObject* pickup = Box("pickup", {-5, 1.0f}, {3, 1}, std::nullopt, true);
  pickup->AddComponent<DestroyOnContact>();
  Step(10);
  EXPECT_EQ(world.Find("faller"), nullptr);
  EXPECT_EQ(world.Find("pickup"), nullptr);
  EXPECT_NE(world.Find("ground"), nullptr);
  // The ground has no Rigidbody2D and still counts as one body; a higher number would mean that a
  // destroyed object left its body behind.
  EXPECT_EQ(physics.BodyCount(), 1u);
  // Further steps would bring out contacts that still refer to destroyed objects.
  Step(5);
}

// Each way ends the contact without the boxes moving apart. The player and its log survive in all
// four, so its log can be read afterwards.
TEST_F(ContactsTest, TheOneLeftBehindHearsTheExitWhenTheOtherLeavesTheWorld) {
  enum class How { Destroyed, Deactivated, SwitchedOff, BodyMadeKinematic };
  const std::pair<const char*, How> cases[] = {
      {"ground destroyed", How::Destroyed},
      {"ground deactivated", How::Deactivated},
      {"ground collider switched off", How::SwitchedOff},
      {"player made kinematic", How::BodyMadeKinematic},
  };
  for (auto [name, how] : cases) {
    SCOPED_TRACE(name);
    GameObject* ground = Box("ground", {0, 0}, {10, 1}, std::nullopt, false, "Ground");
    GameObject* player = Box("player", {0, 1.5f}, {1, 1}, BodyType::Dynamic, false, "Player");
    ASSERT_TRUE(StepUntil([&] { return Log(player).Count("enter") == 1; }));
    // Taken while the ground exists. After the destroying case it is only compared as an address,
    // never dereferenced.
    const Collider* groundCollider = &Col(ground);
    switch (how) {
      case How::Destroyed: world.Destroy(ground); break;
      case How::Deactivated: ground->SetActive(false); break;
      case How::SwitchedOff: Col(ground).SetEnabled(false); break;
      // A kinematic body and a static one do not collide in Box2D, so the change of type alone has
      // to end the contact.
      case How::BodyMadeKinematic: Body(player).SetBodyType(BodyType::Kinematic); break;
    }
    Step();
    ASSERT_EQ(Log(player).Count("exit"), 1);
    EXPECT_EQ(Log(player).First("exit")->collider, groundCollider) << "the same collider the enter named";
    // In the first case the ground is already gone and its pointer must not be used again.
    if (how != How::Destroyed) world.Destroy(ground);
    world.Destroy(player);
    Step();
  }
}

// The copy overlaps both pickups from the first step, so two entries are due together. Hiding
// itself in the first callback must suppress the second.
TEST_F(ContactsTest, ADeactivatedObjectHearsNothingMoreInThatStep) {
  struct HideOnTouch : Component {
    int calls = 0;
    void OnTriggerEnter(Collider&) override {
      ++calls;
      gameObject().SetActive(false);
    }
  };
  GameObject* copy = Box("copy", {0, 0}, {1, 1}, BodyType::Kinematic, false, "Player");
  auto* hide = copy->AddComponent<HideOnTouch>();
  Box("pickup a", {0.2f, 0}, {1, 1}, std::nullopt, true);
  Box("pickup b", {-0.2f, 0}, {1, 1}, std::nullopt, true);
  Step(3);
  // The object is only inactive, not destroyed, so its component can still be read.
  EXPECT_EQ(hide->calls, 1);
}

}  // namespace
}  // namespace qm::physics_test

namespace qm::physics_test {
namespace {

// Two runs of the same scene, in two worlds of one process, hear the same
// contacts in the same order and end in the same places.
TEST(PhysicsDeterminism, SameSceneSameContactsInTheSameOrder) {
  // Builds the whole scene in a world of its own, adds the callbacks to the given list and returns
  // where the bodies ended.
  auto run = [](std::vector<std::string>& heard, int padding) {
    struct Ear : Component {
      // All objects write to one list, so it keeps the order between objects as well as within
      // each. The sign ">" marks a solid contact and "~" a trigger.
      std::vector<std::string>* heard = nullptr;
      void OnCollisionEnter(const Collision& c) override { heard->push_back(gameObject().name + ">" + c.gameObject->name); }
      void OnTriggerEnter(Collider& o) override { heard->push_back(gameObject().name + "~" + o.gameObject().name); }
    };
    World world;
    world.AddService(std::make_unique<PhysicsWorld>());
    // Objects without colliders shift every later allocation: the runs do
    // not share addresses.
    std::vector<std::unique_ptr<char[]>> shift;
    for (int i = 0; i < padding; ++i) {
      world.CreateObject("padding");
      shift.push_back(std::make_unique<char[]>(static_cast<std::size_t>(i * 24 + 8)));
    }
    auto make = [&](std::string name, Vec3 p, std::optional<BodyType> type, bool trigger) {
      GameObject* o = world.CreateObject(std::move(name));
      o->transform.SetPosition(p);
      if (type) o->AddComponent<Rigidbody2D>(*type);
      o->AddComponent<BoxCollider2D>(Vec2{1, 1})->SetTrigger(trigger);
      o->AddComponent<Ear>()->heard = &heard;
      return o;
    };
    // The tiles form a floor from x -0.5 to 7.5, and the pickups hang just above it, so falling
    // bodies pass through them before landing.
    for (int i = 0; i < 8; ++i) make("tile" + std::to_string(i), {float(i), 0}, std::nullopt, false);
    for (int i = 0; i < 6; ++i) make("pickup" + std::to_string(i), {float(i) + 0.5f, 1.2f}, std::nullopt, true);
    std::vector<GameObject*> bodies;
    for (int i = 0; i < 6; ++i) {
      bodies.push_back(make("body" + std::to_string(i), {i * 1.1f, 3.0f + i * 0.3f}, BodyType::Dynamic, false));
      // Even bodies go left and odd ones right, so body 1 and body 2 close a gap of 0.1 and
      // collide. That adds contacts between dynamic bodies to the order being compared.
      bodies.back()->GetComponent<Rigidbody2D>()->SetVelocity({i % 2 ? 1.0f : -1.0f, 0});
    }
    for (int f = 0; f < 150; ++f) world.Step(World::kFixedDeltaTime);
    std::vector<Vec3> at;
    // Positions are copied out because the world, and the bodies with it, ends when the lambda
    // returns.
    for (GameObject* b : bodies) at.push_back(b->transform.position());
    return at;
  };
  std::vector<std::string> first, second;
  auto a = run(first, 0);
  auto b = run(second, 37);
  // Two empty lists would be equal and prove nothing.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Exact equality is intended: the same steps must give the same floats, not merely close ones.
    EXPECT_EQ(a[i].x, b[i].x);
    EXPECT_EQ(a[i].y, b[i].y);
  }
}

}  // namespace
}  // namespace qm::physics_test
