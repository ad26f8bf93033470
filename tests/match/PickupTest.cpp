/*
 * Checks how pickups are spawned, collected, refused and cleared across the clients of one match,
 * and how the spawn clock and the floating motion behave in a single world. The match tests create
 * a pickup on the master's client, step all clients together and compare each client's own copies
 * afterwards. The master decides what happens to a pickup and the others learn of it through calls
 * on the pickup's network view, so a check on another client needs steps before it. The manager's
 * list of current pickups is filled on the master, and a pickup made by hand has to be added to
 * it.
 */
#include <gtest/gtest.h>

#include "match/Pickup.h"
#include "tests/match/CombatFixture.h"

namespace qm::test {
namespace {

using Pickups = CombatFixture;

// The lookup runs inside In because inst answers for the client whose context is active; outside
// it the managers of two clients could not be told apart.
PickupManager* Manager(Client& c) { return c.In([] { return PickupManager::inst.get(); }); }

// Works on the client's own copies, so two clients can give different answers in the same frame.
// Removed objects are left out because they can still be among the root objects until the frame
// ends. The pointers are good until the pickup goes, so callers ask again after stepping.
std::vector<Pickup*> Live(Client& c) {
  std::vector<Pickup*> out;
  for (GameObject* o : c.world->RootObjects())
    if (auto* p = o->GetComponent<Pickup>(); p && !o->removed()) out.push_back(p);
  return out;
}

// The master creates one pickup of that template on a surface position.
Pickup* Drop(Client& master, const std::string& name, Vec3 at) {
  // Both steps belong together: NetworkCreate makes the object for all clients, and the entry in
  // curPickups makes the master's manager count it. Without the entry, a later check that the list
  // is empty would pass without a collection. The other clients get their copies in later steps.
  return master.In([&] {
    GameObject* o = master.net->NetworkCreate(respath::PickupPath(name), at);
    Manager(master)->curPickups.emplace_back(o);
    return o->GetComponent<Pickup>();
  });
}

// A surface position with floor under it and a free spot 3 tiles away.
Vec3 Spot(Client& c) {
  return c.In([] { return MapLoader::inst->GetSurfacePositions().front(); });
}

TEST_F(Pickups, TheMastersTimerSpawnsOnTheSurfaceUpToTheCapAndKeepsDrawingWhenFull) {
  Play(3);
  Client& host = *clients[0];
  PickupManager* pm = Manager(host);
  // the first due time came from startSpawnTime
  // (checked in the unit test below); here short turns to see many
  host.In([&] {
    // The limits are set before Start because Start draws from them; set afterwards, the first due
    // time would still come from the old interval.
    pm->maxPickups = 2;
    pm->minSpawnTime = 0.5f;
    pm->maxSpawnTime = 1.0f;
    pm->Start();  // a drawn time exists: now + a new interval
  });
  float due = pm->nextSpawnTime();
  EXPECT_GE(due - host.world->Time(), 0.5f - 1e-3f);
  EXPECT_LE(due - host.world->Time(), 1.0f + 1e-3f);
  ASSERT_TRUE(StepUntil([&] { return Live(host).size() == 2; }, 300));
  // The master reaches the cap first; the few extra steps let its creations arrive on the other
  // clients.
  for (auto& c : clients) ASSERT_TRUE(StepUntil([&] { return Live(*c).size() == 2; }, 10)) << c->world->Name();
  Step();  // every copy has had its first frame
  std::vector<Vec3> surface = host.In([] { return MapLoader::inst->GetSurfacePositions(); });
  for (auto& c : clients)
    for (Pickup* p : Live(*c)) {
      bool onSurface = false;
      // Compared with originPos and not with the current position, which bobs away from the
      // surface point.
      for (Vec3 s : surface) onSurface = onSurface || s == p->originPos();
      EXPECT_TRUE(onSurface) << c->world->Name();
    }
  // full: turns still come and draw the next time, but spawn nothing
  float before = pm->nextSpawnTime();
  // With turns at most 1 s apart, 2.5 s holds at least two of them, so the due time must have
  // moved even though nothing was spawned.
  StepSeconds(2.5f);
  EXPECT_GT(pm->nextSpawnTime(), before);
  EXPECT_EQ(Live(host).size(), 2u);
  EXPECT_EQ(Live(*clients[1]).size(), 2u);
  // a collection frees a place; the next turn fills it
  Pickup* first = Live(host).front();
  // The arguments are the collecting player's id and an index into the spell registry. The call
  // runs on the sender at once, which is why the list is already down to one entry without a step
  // in between.
  host.In([&] { first->netView->Rpc(rpc::ActivatedByPlayer, RpcTarget::All, std::int32_t(0), std::int32_t(0)); });
  EXPECT_EQ(pm->curPickups.size(), 1u);
  ASSERT_TRUE(StepUntil([&] { return pm->curPickups.size() == 2; }, 120));
  // non-masters never spawn
  EXPECT_TRUE(Manager(*clients[1])->curPickups.empty());
}

TEST_F(Pickups, ARemoteCharactersKinematicCopyCollectsOnTheMasterAndEveryClientApplies) {
  Play(3);
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int id = IdOf(two);
  Vec3 at = Spot(host);
  Pickup* pickup = Drop(host, "Health", at);
  ASSERT_TRUE(StepUntil([&] { return Live(two).size() == 1 && Live(*clients[2]).size() == 1; }, 10));
  // two is hurt (on every client), then walks onto the pickup on its own client
  CastThenHit(host, IdOf(host), id, "Fireball");
  ASSERT_TRUE(StepUntil([&] { return Mine(two)->curHp == 2; }));
  // Holds the first frame in which each client had no live pickup; -1 means it still has one.
  std::vector<int> goneAt(clients.size(), -1);
  // The move is made on the owner's client, so the master sees it through the replicated copy, and
  // that copy has to trigger the collection there.
  two.In([&] { Mine(two)->transform().SetPosition(at); });
  for (int f = 0; f < 120; ++f) {
    Step();
    for (std::size_t i = 0; i < clients.size(); ++i)
      if (goneAt[i] < 0 && Live(*clients[i]).empty()) goneAt[i] = f;
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(clients[i]->world->Name());
    EXPECT_GE(goneAt[i], 0) << "used up everywhere";
    EXPECT_EQ(clients[i]->Character(id)->curHp, 3) << "healed, capped at the maximum";
  }
  // The same frame is accepted. An earlier frame on the collector's client would mean that it
  // removed the pickup by itself.
  EXPECT_GE(goneAt[1], goneAt[0]) << "the collector's own client waited for the master's decision";
  EXPECT_TRUE(Manager(host)->curPickups.empty());
  (void)pickup;
}

TEST_F(Pickups, SpellPickupsGiveAnotherRandomSpellOrTheFixedOneAndAFullHeartPickupIsJustUsedUp) {
  Play(2);
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int id = IdOf(two);
  Vec3 at = Spot(host);
  auto collect = [&](const std::string& name) {
    Drop(host, name, at);
    // Lets the copy appear on the other client first; otherwise the wait below could find its list
    // empty before the pickup had ever arrived.
    StepSeconds(0.2f);
    two.In([&] { Mine(two)->transform().SetPosition(at); });
    ASSERT_TRUE(StepUntil([&] { return Live(host).empty() && Live(two).empty(); }, 120)) << name;
    two.In([&] { Mine(two)->transform().SetPosition(at + Vec3(0, 4, 0)); });  // off the spot
    StepSeconds(0.5f);
  };
  // The spell is drawn at random, so a single round could avoid the held one by luck; four rounds
  // make that less likely.
  for (int round = 0; round < 4; ++round) {
    const SpellData* held = two.Character(id)->attack->curSpell->spell;
    collect("RandomSpell");
    for (auto& c : clients) {
      const SpellData* now = c->Character(id)->attack->curSpell->spell;
      EXPECT_NE(now->spellName, held->spellName) << "never the definition it held";
      EXPECT_EQ(now->spellName, two.Character(id)->attack->curSpell->spell->spellName) << "the same on every client";
    }
  }
  // The second round gives Boulder to a player who already holds it: the rule of handing out a
  // different spell does not apply to a fixed one.
  for (int round = 0; round < 2; ++round) {
    collect("FixedSpell");
    for (auto& c : clients) EXPECT_EQ(c->Character(id)->attack->curSpell->spell->spellName, "Boulder");
  }
  collect("Health");
  for (auto& c : clients) EXPECT_EQ(c->Character(id)->curHp, 3);
}

// The call is refused before it is applied, on the master too: the pickup
// stays where it is on every client, and nobody's spell changes.
TEST_F(Pickups, AnIndexOutsideTheRegistryIsRefusedEverywhereWithOneErrorAndThePickupStays) {
  Play(2);
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int id = IdOf(two);
  // Placed 20 units up, out of everyone's reach, so that the call below is the one thing that
  // could use it up.
  Pickup* p = Drop(host, "RandomSpell", Spot(host) + Vec3(0, 20, 0));
  ASSERT_TRUE(StepUntil([&] { return Live(two).size() == 1; }, 10));
  const std::string held = two.Character(id)->attack->curSpell->spell->spellName;
  // The player id is valid and the index is not, so a refusal can come from the index alone.
  host.In([&] { p->netView->Rpc(rpc::ActivatedByPlayer, RpcTarget::All, std::int32_t(id), std::int32_t(999)); });
  Step(5);
  for (auto& c : clients) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_EQ(Live(*c).size(), 1u);
    EXPECT_EQ(c->Character(id)->attack->curSpell->spell->spellName, held);
    // Each client has its own log and must report the refusal once, the sender included.
    int lines = 0;
    for (const LogLine& l : c->world->GetLog().Lines())
      if (l.level == LogLevel::Error && l.text.find("outside the registry") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1);
  }
}

TEST_F(Pickups, NoPickupOfAMatchOutlivesItForALaterJoiner) {
  Play(2, "Arena", 0, 1);
  Client& host = *clients[0];
  // One pickup is used up during the match and the other is still there at its end, so both ways
  // of leaving a trace for a later joiner are covered.
  Pickup* used = Drop(host, "Health", Spot(host) + Vec3(0, 20, 0));
  Drop(host, "FixedSpell", Spot(host) + Vec3(0, 22, 0));
  Step(3);
  host.In([&] { used->netView->Rpc(rpc::ActivatedByPlayer, RpcTarget::All, std::int32_t(0), std::int32_t(0)); });
  // the host wins with one kill; everyone goes back to the lobby
  for (int i = 0; i < 2; ++i) {
    // Boulder takes two hearts, so a character with three goes to one and then dies on the second
    // hit.
    CastThenHit(host, 0, 1, "Boulder");
    Step(3);
  }
  ASSERT_TRUE(StepUntil([&] { return clients[0]->InScene(scene::Menu) && clients[1]->InScene(scene::Menu); }, 600));
  Client& late = AddClient("late");
  ASSERT_TRUE(StepUntil([&] { return late.net->IsConnected(); }));
  late.In([&] { late.Manager()->AttemptJoinRoom(host.net->RoomName()); });
  ASSERT_TRUE(StepUntil([&] { return late.net->InRoom(); }));
  // Gives anything still kept for the room time to show up on the newcomer before the check.
  Step(10);
  EXPECT_TRUE(Live(late).empty());
}

// ---- one world, no network: the manager's clock and the floating motion

TEST(PickupTimer, TheFirstDueTimeCountsFromStartSpawnTimeAndLaterOnesFromNow) {
  // The interval is random, so the bounds are tried with twenty seeds.
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    World w(WorldConfig{"timer", seed, nullptr});
    World::Scope scope(w);
    auto* pm = w.CreateObject("PickupManager")->AddComponent<PickupManager>();
    pm->startSpawnTime = 5;
    pm->minSpawnTime = 10;
    pm->maxSpawnTime = 20;
    w.Step(1.0f / 60);
    // The first due time is startSpawnTime plus the interval: 5 + 10 = 15 at the least and 5 + 20
    // = 25 at the most, whatever the clock shows.
    EXPECT_GE(pm->nextSpawnTime(), 15);
    EXPECT_LE(pm->nextSpawnTime(), 25);
    for (int i = 0; i < 60; ++i) w.Step(1.0f / 60);
    float next = pm->GetNextSpawnTime();
    // About one second has passed. Counted from startSpawnTime, the wait could still be as long as
    // 5 + 20 - 1 = 24; counted from now it stays within 10 to 20.
    EXPECT_GE(next - w.Time(), 10);
    EXPECT_LE(next - w.Time(), 20);
  }
}

TEST(PickupFloat, APickupBobsBetweenHalfItsHeightAboveAndBelowItsStartAtItsSpeed) {
  World w(WorldConfig{"bob", 1, nullptr});
  World::Scope scope(w);
  GameObject* o = w.CreateObject("Pickup");
  auto* p = o->AddComponent<Pickup>();
  p->bobHeight = 1;
  p->bobSpeed = 2;
  float lo = 0, hi = 0, fastest = 0, last = 0;
  for (int i = 0; i < 600; ++i) {
    w.Step(1.0f / 60);
    float y = o->transform.position().y;
    lo = std::min(lo, y);
    hi = std::max(hi, y);
    // The largest change of height in one frame. At speed 2 and 60 frames a second it may not
    // exceed 2 / 60, about 0.033, which also rules out jumps at the turning points.
    fastest = std::max(fastest, std::fabs(y - last));
    last = y;
  }
  EXPECT_NEAR(hi, 0.5f, 1e-4);
  EXPECT_NEAR(lo, -0.5f, 1e-4);
  EXPECT_LE(fastest, 2.0f / 60 + 1e-5f);
  EXPECT_EQ(p->originPos(), Vec3(0, 0, 0));
}

}  // namespace
}  // namespace qm::test
