/*
 * Checks spells that act on or around their caster: stuns and damage nearby, teleports, heals and
 * spawned objects. A test places characters on the clients' copies and then either casts through
 * the character's attack or runs the self-cast directly with CastOn. The calls are recorded by
 * Probe and are in the sender's log at once, while the other clients apply them in later steps.
 * Positions set by Place last until replication overwrites them, so a cast that depends on them
 * must follow with no step in between.
 */
#include <gtest/gtest.h>

#include <functional>

#include "player/SpellSelf.h"
#include "tests/match/CombatFixture.h"

namespace qm::test {
namespace {

using SelfCasts = CombatFixture;

// Far above the map, so nothing but the test places the characters.
constexpr Vec3 kBase{0, 30, 0};

// Runs a self-cast of `d` on client `c` as the caster `casterID`'s copy.
// As a cast does: the cast is open on every client (its replay arrived)
// before `c` runs the self-cast.
void CastOn(std::vector<std::unique_ptr<Client>>& all, Client& c, int casterID, bool isMine, const SpellData& d) {
  // Each client notes the cast at the place where it sees the caster itself. Receivers measure
  // incoming hits against that open cast, so one that had not noted it would have nothing to hold
  // them to.
  for (auto& other : all) other->In([&] { other->Character(casterID)->attack->NoteCast(&d, other->Character(casterID)->transform().position()); });
  c.In([&] {
    GameObject* o = c.world->CreateObject("SelfSpell");
    // isMine decides whether this copy may send stuns, hits and teleports; with false it applies
    // what concerns its own world and sends none of them.
    o->AddComponent<SpellSelf>()->Initiate(casterID, isMine, &d);
  });
}

// Places characters on the client's copies by player id (same frame only:
// replication moves the copies back later).
void Place(Client& c, const std::vector<std::pair<int, Vec3>>& where) {
  c.In([&] {
    for (auto& [id, pos] : where) c.Character(id)->transform().SetPosition(pos);
  });
}

// Returns copies in the order of the log, so the result stays valid when the log grows or is
// cleared.
std::vector<CallRecord> Named(const std::vector<CallRecord>& log, const std::string& name) {
  std::vector<CallRecord> out;
  for (const CallRecord& r : log)
    if (r.name == name) out.push_back(r);
  return out;
}

TEST_F(SelfCasts, NearbyStunsAndHitsIncludeTheRangeAndGoOutStunsFirstWithOneRecord) {
  Play(4);
  Client& two = *clients[1];
  const int me = IdOf(two);
  SpellData d = Self("Storm");
  d.onSelfCast.doStunNearby = true;
  d.onSelfCast.nearbyStunRange = 3;
  d.onSelfCast.nearbyStunDuration = 2;
  d.onSelfCast.doDamageNearby = true;
  d.onSelfCast.nearbyDamageRange = 3;
  d.onSelfCast.nearbyDamage = 1;
  // Registered before Give, which looks the spell up by its name.
  AddSpell(d);
  Give(two, "Storm");
  std::vector<CallRecord>& log = Probe(two);
  std::vector<int> others;
  // Collected in ascending order of id, which the expected order of calls below relies on.
  for (int id = 0; id < 4; ++id)
    if (id != me) others.push_back(id);
  // exactly at the range, inside it, just outside it; on every client, as
  // the receivers hold each hit to the cast's reach where they see it
  // (placed twice: the copies' replication has caught up with the first)
  const std::vector<std::pair<int, Vec3>> where{
      {me, kBase}, {others[0], kBase + Vec3(3, 0, 0)}, {others[1], kBase + Vec3(0, 2, 0)}, {others[2], kBase + Vec3(3.01f, 0, 0)}};
  for (auto& c : clients) Place(*c, where);
  StepSeconds(0.3f);
  for (auto& c : clients) Place(*c, where);
  // The log is read right after this without a step, so it holds what the cast itself sent from
  // the positions just placed.
  two.In([&] { Mine(two)->attack->OnAttackInput(); });
  std::vector<std::string> order;
  for (const CallRecord& r : log)
    if (r.name == "Stun" || r.name == "Hit") order.push_back(r.name + std::to_string(r.target));
  std::string a = std::to_string(others[0]), b = std::to_string(others[1]);
  // With the caster as player 1, the others are 0, 2 and 3 and the order is Stun0, Stun2, Hit0,
  // Hit2. Player 3 stands at 3.01 and is missing from both, while player 0 at exactly 3 is
  // included.
  EXPECT_EQ(order, (std::vector<std::string>{"Stun" + a, "Stun" + b, "Hit" + a, "Hit" + b}));
  std::vector<CallRecord> hits = Named(log, "Hit");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].bytes, hits[1].bytes) << "one record, serialised once";
  auto rec = Serializer::Deserialize(hits[0].bytes);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->spellName, "Storm");
  EXPECT_EQ(rec->attackerID, me);
  // A hit from an area around the caster carries no direction.
  EXPECT_EQ(rec->hitDirX, 0);
  EXPECT_EQ(rec->hitDirY, 0);
  // The stun's length travels in the number of the call.
  for (const CallRecord& r : Named(log, "Stun")) EXPECT_FLOAT_EQ(r.number, 2);

  // every client applies them: nearby damage through the hit handler
  ASSERT_TRUE(StepUntil([&] {
    // Each of the two loses one of three hearts, on every client's copy.
    for (auto& c : clients)
      if (c->Character(others[1])->curHp != 2 || c->Character(others[0])->curHp != 2) return false;
    return true;
  }, 30));
  for (auto& c : clients) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_EQ(c->Character(others[2])->curHp, 3);
    EXPECT_NE(c->Character(me)->curState, PlayerState::Stunned);
  }
  Client* ownerOfA = nullptr;
  for (auto& c : clients)
    if (IdOf(*c) == others[0]) ownerOfA = c.get();
  // The stun is checked on the client that owns the victim, since that is where its state is
  // decided.
  EXPECT_EQ(Mine(*ownerOfA)->curState, PlayerState::Stunned);
}

// The caster's client still shows the victim beside it when the victim has
// already left that place on its own client (its copy lags): the stun it
// sends is honest, and no receiver may refuse it for the victim's new place.
TEST_F(SelfCasts, AStunOfAVictimThatJustLeftItsPlaceIsTakenWhereTheCastersClientSawIt) {
  Play(3);
  Client& two = *clients[1];
  Client& victimOwner = *clients[2];
  const int me = IdOf(two), victim = IdOf(victimOwner);
  SpellData d = Self("Clap");
  d.onSelfCast.doStunNearby = true;
  d.onSelfCast.nearbyStunRange = 3;
  d.onSelfCast.nearbyStunDuration = 2;
  AddSpell(d);
  std::vector<CallRecord>& log = Probe(two);
  struct Case {
    const char* what;
    std::function<void(Player&)> leave;  // on the victim's own client, in the frame of the cast
  } cases[] = {
      {"it died: parked out of play", [](Player& p) { p.Die(); }},
      {"it was carried far off", [](Player& p) { p.transform().SetPosition(kBase + Vec3(40, 0, 0)); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The first case kills the victim, so the next one has to wait until it is back in play.
    ASSERT_TRUE(StepUntil([&] { return Mine(victimOwner)->curState != PlayerState::Dead; }));
    Give(two, "Clap");
    StepSeconds(1.5f);  // past the cooldown of the last case's cast
    const std::vector<std::pair<int, Vec3>> where{{me, kBase}, {victim, kBase + Vec3(2, 0, 0)}};
    // The third player is not placed and stays down on the map, far below, so one stun is all that
    // can be sent.
    for (auto& c : clients) Place(*c, where);
    StepSeconds(0.3f);
    for (auto& c : clients) Place(*c, where);
    std::vector<std::uint64_t> refused;
    // The tallies keep counting through the test, so they are read just before the cast and
    // compared with the values after it.
    for (auto& c : clients) refused.push_back(TalliesOf(*c->net).refused);
    log.clear();
    // The order matters: the victim leaves on its own client first and the cast follows without a
    // step, so the caster's client still shows it 2 units away, inside the range of 3.
    victimOwner.In([&] { k.leave(*Mine(victimOwner)); });
    two.In([&] { Mine(two)->attack->OnAttackInput(); });
    ASSERT_EQ(Named(log, "Stun").size(), 1u) << "the caster's client saw the victim in range";
    // Time for the stun to reach every client and be taken or refused there.
    StepSeconds(0.5f);
    for (std::size_t i = 0; i < clients.size(); ++i)
      EXPECT_EQ(TalliesOf(*clients[i]->net).refused, refused[i]) << clients[i]->world->Name();
  }
}

TEST_F(SelfCasts, TeleportRulesPickTheirTargetWithTheirTieBreaksAndSendNothingWithoutOne) {
  Play(4);
  Client& host = *clients[0];
  const int me = IdOf(host);
  // The table below puts the caster in as player 0 and the others as 1 to 3, so the host must hold
  // id 0.
  ASSERT_EQ(me, 0);
  const SpellData* byType[5];
  const char* names[] = {"To Random Position", "To Random Player", "To Nearest", "To Furthest", "To Top"};
  // The loop index becomes the teleport type, so the names have to stand in the order of the
  // enum's values.
  for (int t = 0; t < 5; ++t) {
    SpellData d = Self(names[t]);
    d.onSelfCast.doTeleport = true;
    d.onSelfCast.teleportType = static_cast<SpellTeleportType>(t);
    // Keeps the address of the registered spell; the local d is gone after each pass.
    byType[t] = &AddSpell(d);
  }
  std::vector<CallRecord>& log = Probe(host);
  const Vec3 B = kBase;
  // Ties go to the first candidate: of the distances 5, 2, 2 the second player is chosen, and the
  // third does not replace it. For the furthest player and the top of the map a candidate must
  // also be above 0, so players standing on the caster or a surface at height 0 give no target.
  struct Case {
    const char* what;
    SpellTeleportType type;
    Vec3 p1, p2, p3;                 // players 1..3, registry order
    std::vector<Vec3> surface;       // empty: the map's own
    std::vector<Vec3> allowed;       // empty: nothing is sent
  } cases[] = {
      {"nearest of 5, 2, 2: the first at 2", SpellTeleportType::NearestPlayer, B + Vec3(5, 0, 0), B + Vec3(0, 2, 0),
       B + Vec3(-2, 0, 0), {}, {B + Vec3(0, 2, 0)}},
      {"furthest of 4, 4, 1: the first at 4", SpellTeleportType::FurthestPlayer, B + Vec3(4, 0, 0), B + Vec3(0, -4, 0),
       B + Vec3(1, 0, 0), {}, {B + Vec3(4, 0, 0)}},
      {"furthest when all stand on the caster: none", SpellTeleportType::FurthestPlayer, B, B, B, {}, {}},
      {"random player: one of the others", SpellTeleportType::RandomPlayer, B + Vec3(1, 0, 0), B + Vec3(2, 0, 0),
       B + Vec3(3, 0, 0), {}, {B + Vec3(1, 0, 0), B + Vec3(2, 0, 0), B + Vec3(3, 0, 0)}},
      {"top of -3, 2, 2: the first at 2", SpellTeleportType::TopOfMap, B, B, B,
       {{-1, -3, 0}, {2, 2, 0}, {5, 2, 0}}, {{2, 2, 0}}},
      {"top when nothing is above 0: none", SpellTeleportType::TopOfMap, B, B, B, {{-1, -3, 0}, {2, 0, 0}}, {}},
      {"random position: one of the surface", SpellTeleportType::RandomPosition, B, B, B,
       {{-1, -3, 0}, {2, 2, 0}, {5, 1, 0}}, {{-1, -3, 0}, {2, 2, 0}, {5, 1, 0}}},
  };
  std::vector<Vec3> mapSurface = host.In([] { return MapLoader::inst->GetSurfacePositions(); });
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    log.clear();
    // The surface is replaced on the host alone, as its copy picks the target. A row without its
    // own surface gets the map's list back, so nothing carries over from the row before.
    host.In([&] { MapLoader::inst->surfacePositions = k.surface.empty() ? mapSurface : k.surface; });
    Place(host, {{0, B}, {1, k.p1}, {2, k.p2}, {3, k.p3}});
    CastOn(clients, host, me, true, *byType[static_cast<int>(k.type)]);
    std::vector<CallRecord> tp = Named(log, "Teleport");
    if (k.allowed.empty()) {
      EXPECT_TRUE(tp.empty());
      EXPECT_EQ(host.Character(0)->transform().position(), B) << "the caster stays";
      continue;
    }
    ASSERT_EQ(tp.size(), 1u);
    EXPECT_EQ(tp[0].target, me) << "through the caster's own view";
    bool found = false;
    for (Vec3 a : k.allowed) found = found || a == tp[0].vector;
    EXPECT_TRUE(found) << tp[0].vector.x << "," << tp[0].vector.y;
    // No step has run since the cast, so the caster can be at the target only because the sender
    // handled its own call at once.
    EXPECT_EQ(host.Character(0)->transform().position(), tp[0].vector) << "the handler ran at once on the sender";
  }
}

TEST_F(SelfCasts, ANonOwnersCopyHealsAndSpawnsAtTheCasterButSendsNothing) {
  Play(3);
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int caster = IdOf(two);
  SpellData d = Self("Everything");
  d.onSelfCast.doHealCaster = true;
  // More than can be missing: 1 + 5 would be 6, and the maximum of 3 has to hold.
  d.onSelfCast.healthToCaster = 5;
  d.onSelfCast.doStunNearby = true;
  // Wide enough to take in the other players, so silence in the logs comes from the missing
  // ownership and not from a lack of targets.
  d.onSelfCast.nearbyStunRange = 100;
  d.onSelfCast.doDamageNearby = true;
  d.onSelfCast.nearbyDamageRange = 100;
  d.onSelfCast.nearbyDamage = 1;
  d.onSelfCast.doTeleport = true;
  d.onSelfCast.teleportType = SpellTeleportType::NearestPlayer;
  d.onSelfCast.doSpawnObject = true;
  d.onSelfCast.objectToSpawn = "Effects/Shockwave";
  const SpellData& all = AddSpell(d);
  std::vector<std::vector<CallRecord>*> logs;
  for (auto& c : clients) logs.push_back(&Probe(*c));
  host.In([&] { host.Character(caster)->curHp = 1; });
  // Read before the cast, with no step until the comparison, so the spawned object's position can
  // be compared exactly.
  Vec3 at = host.In([&] { return host.Character(caster)->transform().position(); });
  CastOn(clients, host, caster, false, all);
  EXPECT_EQ(host.Character(caster)->curHp, 3) << "healed here, capped at the maximum";
  GameObject* spawned = host.In([&] { return host.world->Find("Shockwave"); });
  ASSERT_NE(spawned, nullptr);
  EXPECT_EQ(spawned->transform.position(), at);
  EXPECT_EQ(host.In([&] { return host.world->Find("SelfSpell"); }), nullptr) << "gone within the frame";
  // Steps give a wrongly sent call time to arrive, so the logs of all clients are checked and not
  // just the sender's.
  Step(20);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(clients[i]->world->Name());
    for (const CallRecord& r : *logs[i]) EXPECT_TRUE(r.name != "Stun" && r.name != "Hit" && r.name != "Teleport") << r.name;
  }
}

TEST_F(SelfCasts, AHealOnlyCastRaisesHealthOnEveryClientUpToTheMaximum) {
  Play(2);
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int id = IdOf(two);
  Give(two, "Mend");
  // the host's Boulder takes two hearts
  CastThenHit(host, IdOf(host), id, "Boulder");
  ASSERT_TRUE(StepUntil([&] { return Mine(two)->curHp == 1; }));
  // Recording starts after the Boulder has landed, so its hit does not count against the checks at
  // the end.
  std::vector<CallRecord>& log = Probe(two);
  // Starting from one heart, the casts give 2, then 3, and the last one at full health leaves 3.
  for (int expected : {2, 3, 3}) {
    // The spell has to be ready before the key is pressed, or the press would cast nothing.
    ASSERT_TRUE(StepUntil([&] { return two.In([&] { return Mine(two)->attack->curSpell->CanCast(); }); }, 600));
    two.input->TapKey(KeyCode::Space);
    ASSERT_TRUE(StepUntil([&] {
      for (auto& c : clients)
        if (c->Character(id)->curHp != expected) return false;
      return true;
    }, 20)) << "expected " << expected;
  }
  // Health rises on every client without a teleport, stun or hit in the log: each client runs the
  // heal for itself when the cast reaches it.
  for (const CallRecord& r : log) EXPECT_NE(r.name, "Teleport");
  EXPECT_TRUE(Named(log, "Stun").empty());
  EXPECT_TRUE(Named(log, "Hit").empty());
}

}  // namespace
}  // namespace qm::test
