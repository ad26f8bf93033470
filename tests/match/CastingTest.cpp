#include <gtest/gtest.h>

#include "player/SpellProjectile.h"
#include "presentation/AudioManager.h"
#include "tests/match/CombatFixture.h"

namespace qm::test {
namespace {

using Casting = CombatFixture;

// The live copies of the projectile template on a client.
std::vector<SpellProjectile*> Projectiles(Client& c) {
  std::vector<SpellProjectile*> out;
  for (GameObject* o : c.world->RootObjects())
    if (auto* p = o->GetComponent<SpellProjectile>(); p && !o->removed()) out.push_back(p);
  return out;
}

TEST_F(Casting, AKeyCastReplaysOnEveryClientAlongEachCopysFacingWithTheSendersPosition) {
  Play(3);
  Client& two = *clients[1];
  const int id = IdOf(two);
  AddSpell(Projectile("Slow Bolt", 2, 0.5f));
  Give(two, "Slow Bolt");
  // face left on the owner; replication turns the copies
  two.input->PressKey(KeyCode::LeftArrow);
  Step(6);
  two.input->ReleaseKey(KeyCode::LeftArrow);
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (c->Character(id)->move->facingDirection() != -1) return false;
    return true;
  }));
  Step(30);  // the axis falls back to 0: the character stands

  std::vector<int> castEvents(clients.size(), 0);
  for (std::size_t i = 0; i < clients.size(); ++i)
    clients[i]->In([&, i] { clients[i]->Character(id)->onCastSpell.Subscribe([&, i] { ++castEvents[i]; }); });
  std::vector<std::vector<CallRecord>*> logs;
  for (auto& c : clients) logs.push_back(&Probe(*c));

  Vec3 castPos = two.In([&] { return Mine(two)->attack->spellSpawnPos->transform.position(); });
  two.input->TapKey(KeyCode::Space);
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (Projectiles(*c).size() != 1) return false;
    return true;
  }, 30));
  for (std::size_t i = 0; i < clients.size(); ++i) {
    Client& c = *clients[i];
    SCOPED_TRACE(c.world->Name());
    SpellProjectile* proj = Projectiles(c).front();
    EXPECT_EQ(proj->transform().localScale().x, -1);
    EXPECT_NEAR(proj->rig->velocity().x, -2, 1e-4);
    EXPECT_FLOAT_EQ(proj->rig->gravityScale(), 0.5f);
    EXPECT_EQ(proj->casterID, id);
    EXPECT_EQ(proj->isMine, &c == &two);
    // cast sound at a random pitch from the character's own source
    float pitch = c.Character(id)->audioSource->pitch();
    EXPECT_GE(pitch, 0.9f);
    EXPECT_LE(pitch, 1.2f);
    EXPECT_EQ(castEvents[i], &c == &two ? 1 : 0) << "onCastSpell is raised on the owner only";
    int replays = 0;
    for (const CallRecord& r : *logs[i])
      if (r.name == "CastSpell") {
        ++replays;
        EXPECT_EQ(r.vector, castPos) << "the sender's cast position travels";
      }
    EXPECT_EQ(replays, &c == &two ? 0 : 1) << "one CastSpell per cast, to the others";
    EXPECT_GT(c.Character(id)->attack->curSpell->lastCastTime, 0) << "every copy starts the cooldown";
  }
}

TEST_F(Casting, TheCooldownAndTheGateAreTestedOnTheOwnerAndANewSpellCastsAtOnce) {
  Play(2);
  Client& two = *clients[1];
  const int id = IdOf(two);
  AddSpell(Projectile("Bolt A", 3));  // cooldown 1 s
  AddSpell(Projectile("Bolt B", 3));
  Give(two, "Bolt A");
  auto casts = [&] { return two.In([&] { return Mine(two)->attack->curSpell->lastCastTime; }); };

  two.input->TapKey(KeyCode::Space);
  Step();
  float first = casts();
  ASSERT_GT(first, 0);
  StepSeconds(0.1f);
  two.input->TapKey(KeyCode::Space);
  Step();
  EXPECT_EQ(casts(), first) << "0.1 s after a cast of a 1 s spell nothing happens";
  // a closed gate (a stun) stops a cast that the cooldown would allow
  StepSeconds(1.0f);
  two.In([&] { Mine(two)->Stun(0.3f); });
  two.input->TapKey(KeyCode::Space);
  Step();
  EXPECT_EQ(casts(), first);
  StepSeconds(0.5f);  // the stun is over: the owner sent RemoveStun
  two.input->TapKey(KeyCode::Space);
  Step();
  float second = casts();
  EXPECT_GT(second, first);

  // a spell given during the cooldown casts at once, on every client
  Give(two, "Bolt B");
  two.input->TapKey(KeyCode::Space);
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (c->Character(id)->attack->curSpell->lastCastTime == 0) return false;
    return true;
  }, 10));
  for (auto& c : clients) {
    PlayerUI* panel = c->Character(id)->ui.Get();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->spellIcon->sprite.path, c->Character(id)->attack->curSpell->spell->icon);
  }
}

TEST_F(Casting, AReplayReachesAStunnedCopyAndGiveSpellOfAnUnknownNameKeepsTheHeldSpell) {
  Play(2);
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int id = IdOf(two);
  AddSpell(Projectile("Bolt", 3));
  Give(two, "Bolt");
  host.In([&] { host.Character(id)->Stun(10); });  // only the host's copy
  two.input->TapKey(KeyCode::Space);
  ASSERT_TRUE(StepUntil([&] { return !Projectiles(host).empty(); }, 20)) << "receivers check no gate";

  two.In([&] { Mine(two)->netView->Rpc(rpc::GiveSpell, RpcTarget::All, std::string("No Such Spell")); });
  Step(5);
  for (auto& c : clients) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_EQ(c->Character(id)->attack->curSpell->spell->spellName, "Bolt");
    EXPECT_TRUE(c->world->GetLog().Contains("No Such Spell", LogLevel::Error));
  }
}

// A pickup's spell is the master's to hand out: it holds the new spell at
// once, its holder a round trip later. A cast from in between comes to the
// master after the change and is the spell cast, with what it leads to.
TEST_F(Casting, ACastMadeBeforeAPickedUpSpellReachedItsCasterIsThatCastEverywhere) {
  Play(2);
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int id = IdOf(two);
  SpellData hop = Self("Test Hop");
  hop.onSelfCast.doTeleport = true;
  hop.onSelfCast.teleportType = SpellTeleportType::TopOfMap;
  AddSpell(std::move(hop));
  const SpellData& bolt = AddSpell(Projectile("Test Bolt", 3));
  Give(two, "Test Hop");
  std::vector<CallRecord>& seen = Probe(host);
  host.In([&] { host.Character(id)->attack->GiveSpell(&bolt); });
  two.input->TapKey(KeyCode::Space);
  auto teleport = [&] {
    return std::find_if(seen.begin(), seen.end(), [](const CallRecord& r) { return r.name == "Teleport"; });
  };
  ASSERT_TRUE(StepUntil([&] { return teleport() != seen.end(); }, 20));
  Step(2);
  EXPECT_EQ(TalliesOf(*host.net).refused, 0u) << "the cast and its teleport are taken";
  EXPECT_TRUE(Projectiles(host).empty()) << "no bolt that its caster never cast";
  EXPECT_EQ(host.Character(id)->attack->curSpell->spell, &bolt) << "the master's gift stays";

  // Once the caster has the new spell, its casts are of that one.
  two.In([&] { Mine(two)->attack->GiveSpell(&bolt); });
  two.input->TapKey(KeyCode::Space);
  ASSERT_TRUE(StepUntil([&] { return Projectiles(host).size() == 1; }, 20));
  EXPECT_EQ(TalliesOf(*host.net).refused, 0u);
}

}  // namespace
}  // namespace qm::test
