/*
 * Checks a character's stun, death, ground and jump rules in a running match of two clients. Each
 * test starts with Play(2), acts through key input or by calls made inside a client's In, and
 * mostly lets frames run before it looks at the result. Taps are picked up by the frames that
 * follow, so the steps between an action and its check are part of the test.
 */
#include <gtest/gtest.h>

#include "platform/physics/Collider.h"
#include "platform/physics/Collision.h"
#include "tests/match/CombatFixture.h"

namespace qm::test {
namespace {

using Character = CombatFixture;

TEST_F(Character, ASecondStunReplacesTheEndTimeEvenWhenItEndsEarlier) {
  Play(2);
  Client& two = *clients[1];
  const int id = IdOf(two);
  two.In([&] {
    Mine(two)->Stun(5);
    Mine(two)->Stun(0.5f);
  });
  EXPECT_FALSE(Mine(two)->move->canMove);
  StepSeconds(0.4f);
  EXPECT_EQ(Mine(two)->curState, PlayerState::Stunned);
  // A five-second stun would still hold here, so passing shows that the later call's end counted.
  // Every client is polled because the release must show on the other copies too.
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (c->Character(id)->curState == PlayerState::Stunned || !c->Character(id)->attack->canAttack) return false;
    return true;
  }, 30));
}

TEST_F(Character, ADeadCharacterIgnoresStunsAndASecondLethalHitCreditsNoSecondKill) {
  Play(2);
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int id = IdOf(two), killer = IdOf(host);
  CastThenHit(host, killer, id, "Boulder");
  Step(3);
  CastThenHit(host, killer, id, "Boulder");
  ASSERT_TRUE(StepUntil([&] { return host.Character(killer)->score == 1 && Mine(two)->curState == PlayerState::Dead; }));
  two.In([&] { Mine(two)->Stun(3); });
  EXPECT_EQ(Mine(two)->curState, PlayerState::Dead);
  CastThenHit(host, killer, id, "Boulder");
  Step(10);
  EXPECT_EQ(Mine(two)->curState, PlayerState::Dead);
  for (auto& c : clients) EXPECT_EQ(c->Character(killer)->score, 1) << c->world->Name();
  EXPECT_EQ(Mine(two)->transform().position(), Player::kParkingPosition);
  EXPECT_TRUE(Mine(two)->rig->isKinematic());
}

TEST_F(Character, TheGroundTestExcludesTheEdgesAndTheCentreHeight) {
  Play(2);
  Client& host = *clients[0];
  Player* p = Mine(host);
  // No frame runs between reading the bounds and the last case, so they stay valid throughout.
  // Ground needs x strictly between the edges and y strictly below the centre.
  Bounds b = host.In([&] { return p->gameObject().GetComponent<Collider>()->bounds(); });
  struct Case {
    const char* what;
    Vec3 point;
    bool ground;
  } cases[] = {
      {"under the middle", {b.center.x, b.min.y, 0}, true},
      {"just inside the left edge", {b.min.x + 0.01f, b.min.y, 0}, true},
      {"exactly the left edge", {b.min.x, b.min.y, 0}, false},
      {"exactly the right edge", {b.max.x, b.min.y, 0}, false},
      {"exactly the centre height", {b.center.x, b.center.y, 0}, false},
      {"above the centre (a ceiling)", {b.center.x, b.max.y, 0}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Collision c;
    c.contact.point = k.point;
    EXPECT_EQ(host.In([&] { return p->move->ColliderJumpTest(c); }), k.ground);
  }
}

TEST_F(Character, AJumpPressedJustBeforeLandingFiresOnLandingAndAnEarlierOneIsLost) {
  Play(2);
  Client& host = *clients[0];
  Player* p = Mine(host);
  ASSERT_TRUE(StepUntil([&] { return p->move->grounded; }));
  // a lowest jump (pressed and released in one frame) to learn its length
  host.input->TapKey(KeyCode::UpArrow);
  Step();
  ASSERT_TRUE(p->move->jumped());
  int frames = 1;
  // Grounded alone could still be true from the take-off, so the jump must also be over. The count
  // starts at 1 for the step already run, and the cap turns an endless jump into a failure instead
  // of a hang.
  while (!(p->move->grounded && !p->move->jumped()) && frames < 300) {
    Step();
    ++frames;
  }
  ASSERT_LT(frames, 300);
  Step(10);
  struct Case {
    int early;  // frames before the landing
    bool fires;
  } cases[] = {{4, true}, {12, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.early);
    ASSERT_TRUE(StepUntil([&] { return p->move->grounded; }));
    Step(10);
    host.input->TapKey(KeyCode::UpArrow);
    // If the measured jump took 40 frames, the second tap comes after 36 steps in the first case
    // and after 28 in the second.
    Step(frames - k.early);
    ASSERT_FALSE(p->move->grounded);
    host.input->TapKey(KeyCode::UpArrow);  // in the air after a jump: recorded only
    Step();
    EXPECT_LT(p->rig->velocity().y, 0) << "no jump in the air";
    bool refired = false;
    // One step after the tap has already run, so the loop reaches seven steps past the expected
    // landing in both cases: with 4 early, 3 steps to land and 7 more. The flag latches because
    // upward speed does not last.
    for (int f = 0; f < k.early + 6; ++f) {
      Step();
      refired = refired || p->rig->velocity().y > 1;
    }
    EXPECT_EQ(refired, k.fires);
    StepSeconds(1.5f);
  }
}

TEST_F(Character, WalkingOffALedgeKeepsOneJumpForTheFall) {
  Play(2);
  Client& host = *clients[0];
  Player* p = Mine(host);
  ASSERT_TRUE(StepUntil([&] { return p->move->grounded; }));
  Step(10);
  host.In([&] { p->transform().SetPosition({0, 30, 0}); });  // nothing under it, and it did not jump
  ASSERT_TRUE(StepUntil([&] { return !p->move->grounded && p->rig->velocity().y < -1; }));
  host.input->TapKey(KeyCode::UpArrow);
  Step();
  EXPECT_GT(p->rig->velocity().y, 0) << "the kept jump";
  Step(5);
  // Five steps on, the character may still be rising, so the second tap is judged against the
  // speed just before it and not against zero: without a jump, gravity lowers it.
  float vy = p->rig->velocity().y;
  host.input->TapKey(KeyCode::UpArrow);
  Step();
  EXPECT_LT(p->rig->velocity().y, vy) << "only one";
}

TEST_F(Character, ADeadCharacterRaisesNoJumpOrCastButEscapeStillQuits) {
  Play(2);
  Client& two = *clients[1];
  Player* p = Mine(two);
  int downs = 0, ups = 0, casts = 0;
  std::vector<std::string> order;
  two.In([&] {
    p->input->onJumpDown.Subscribe([&] { ++downs; order.push_back("down"); });
    p->input->onJumpUp.Subscribe([&] { ++ups; order.push_back("up"); });
    p->input->onAttackDown.Subscribe([&] { ++casts; });
  });
  two.input->TapKey(KeyCode::UpArrow);
  Step();
  EXPECT_EQ(order, (std::vector<std::string>{"down", "up"})) << "down and up in one frame, in that order";
  two.In([&] { p->transform().SetPosition({0, two.Game()->minYKillPos - 1, 0}); });
  ASSERT_TRUE(StepUntil([&] { return p->curState == PlayerState::Dead; }));
  // The tap made while alive has already counted a down and an up, so the counters restart to make
  // the sum speak of the dead character alone.
  downs = ups = casts = 0;
  two.input->TapKey(KeyCode::UpArrow);
  two.input->TapKey(KeyCode::Space);
  Step(2);
  EXPECT_EQ(downs + ups + casts, 0);
  // Shows that the quit request checked at the end comes from Escape and not from the earlier
  // keys.
  EXPECT_FALSE(two.input->QuitRequested());
  two.input->TapKey(KeyCode::Escape);
  Step();
  EXPECT_TRUE(two.input->QuitRequested());
}

}  // namespace
}  // namespace qm::test
