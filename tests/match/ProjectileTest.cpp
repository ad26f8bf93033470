/*
 * Checks spell projectiles from launch to end: their rotation, weaving, lifetime, and what happens
 * when they meet tiles or characters. Launch puts a projectile straight into one client's world
 * without a cast, which keeps flight and ending apart from input and network. The duel tests first
 * stand two characters on a shared stretch of floor, and the one with a real cast compares the
 * call logs of all clients. An ended projectile is removed with its frame, so a test that waits
 * for the end holds a Ref, which turns false, and not a bare pointer.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/physics/Collider.h"
#include "player/SpellProjectile.h"
#include "tests/match/CombatFixture.h"

namespace qm::test {
namespace {

using Projectiles = CombatFixture;

// High above every map: nothing to touch up there.
constexpr Vec3 kSky{0, 40, 0};

// Initiate follows Instantiate with no step between them, so the projectile has its data before
// its first frame. The address of the spell goes into that data, so callers pass the reference
// they got from AddSpell and not a temporary. With isMine true the projectile acts as the caster's
// own copy, the one that reports hits.
SpellProjectile* Launch(Client& c, const SpellData& d, Vec3 at, Vec2 velocity, int casterID = 0, bool isMine = true) {
  return c.In([&] {
    GameObject* o = c.world->Instantiate(d.projectileTemplate, at);
    auto* p = o->GetComponent<SpellProjectile>();
    p->Initiate(SpellProjectileData(casterID, isMine, &d, velocity));
    return p;
  });
}

// Finds the effects by the name of the object made from Effects/Impact and leaves out those
// already removed in this frame.
int Impacts(Client& c) {
  int n = 0;
  for (GameObject* o : c.world->RootObjects())
    if (o->name == "Impact" && !o->removed()) ++n;
  return n;
}

TEST_F(Projectiles, TurnAlongTheFlightPathWithTheMirrorOfTheirFacingIncludingStraightDown) {
  Play(2);
  Client& host = *clients[0];
  const SpellData& still = AddSpell(Projectile("Still", 0));
  const SpellData& dropping = AddSpell(Projectile("Dropping", 0, 1));
  // The expected angle applies to the mirrored picture. Facing left, the picture points to (-1,
  // 0); turned by -45 degrees it points left and up. Dropping has no speed of its own and a
  // downward part of 1, so it moves along (0, -1), and the mirrored picture turned by 90 degrees
  // points straight down.
  struct Case {
    const char* what;
    const SpellData* spell;
    Vec2 velocity;
    float expected;  // degrees
  } cases[] = {
      {"right", &still, {3, 0}, 0},
      {"right and up", &still, {3, 3}, 45},
      {"left: mirrored, so the picture points left", &still, {-3, 0}, 0},
      {"left and up", &still, {-3, 3}, -45},
      {"straight down: s is -1, local x points up", &dropping, {0, 0}, 90},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SpellProjectile* p = Launch(host, *k.spell, kSky, k.velocity);
    Step(10);
    ASSERT_FALSE(p->Ended());
    EXPECT_NEAR(p->transform().rotation(), k.expected, 0.5f);
    host.In([&] { host.world->Destroy(&p->gameObject()); });
    Step();
  }
}

TEST_F(Projectiles, AWeavingProjectileGetsItsVerticalSpeedFromTheGameClock) {
  Play(2);
  Client& host = *clients[0];
  SpellData d = Projectile("Weave", 4, 0.5f);
  d.projectileVelocityAffectorType = SpellVelocityAffectorType::SinWave;
  d.projectileVelocityAffectorIntensity = 2;
  const SpellData& weave = AddSpell(d);
  SpellProjectile* p = Launch(host, weave, kSky, {4, 0});
  for (int i = 0; i < 20; ++i) {
    Step();
    host.In([&] {
      // Called by hand so that the velocity belongs to the clock value read on the next line and
      // not to an earlier moment of the step.
      p->VelocityAffector();
      float t = host.world->Time();
      // The wave has intensity 2, and the spell's constant downward part of 0.5 is taken off: at t
      // = 0.5 this gives 2 * sin(2) - 0.5, about 1.32. The clock is the world's and not the
      // projectile's age, so the wave does not begin at zero on launch.
      EXPECT_NEAR(p->rig->velocity().y, 2 * std::sin(4 * t) - 0.5f, 1e-4) << "t=" << t;
      EXPECT_NEAR(p->rig->velocity().x, 4, 1e-4);
    });
  }
}

TEST_F(Projectiles, AProjectileThatTouchesNothingIsGoneAfterFiveSecondsWithoutAnImpact) {
  Play(2);
  Client& host = *clients[0];
  SpellData d = Projectile("Far", 0.5f);
  // An impact is set up so that finding none at the end means the timeout did not count as a hit.
  d.onHitTarget.doSpawnObject = true;
  d.onHitTarget.objectToSpawn = "Effects/Impact";
  const SpellData& far = AddSpell(d);
  Ref<GameObject> p(&Launch(host, far, kSky, {0.5f, 0})->gameObject());
  // The two waits bracket the limit: still there after 4.9 s, gone after 5.1 s.
  StepSeconds(4.9f);
  EXPECT_TRUE(p);
  StepSeconds(0.2f);
  EXPECT_FALSE(p);
  EXPECT_EQ(Impacts(host), 0);
}

TEST_F(Projectiles, TilesEndAProjectileUnlessItGoesThroughThem) {
  Play(2);
  Client& host = *clients[0];
  SpellData solid = Projectile("Solid", 4);
  solid.onHitTarget.doSpawnObject = true;
  solid.onHitTarget.objectToSpawn = "Effects/Impact";
  solid.onHitTarget.objectToSpawnDestroyTime = 0.5f;
  SpellData ghost = solid;
  // The copy needs a name of its own, because spells are registered and looked up by name.
  ghost.spellName = "Ghost";
  ghost.onHitTarget.goThroughTiles = true;
  const SpellData& s = AddSpell(solid);
  const SpellData& g = AddSpell(ghost);
  Vec3 tile = host.In([] { return MapLoader::inst->PlacedTiles().front()->transform.position(); });

  SpellProjectile* stopped = Launch(host, s, tile + Vec3(-1.5f, 0, 0), {4, 0});
  Ref<GameObject> stoppedObj(&stopped->gameObject());
  ASSERT_TRUE(StepUntil([&] { return !stoppedObj; }, 60)) << "ends at the tile, removed at the frame's end";
  EXPECT_EQ(Impacts(host), 1);

  // The ending itself: collider off, body stopped and kinematic at once.
  SpellProjectile* ending = Launch(host, s, kSky, {4, 0});
  Step(2);
  // Everything is read in the frame of the ending, before the removed object goes away.
  host.In([&] {
    ending->HitDestroy();
    EXPECT_FALSE(ending->gameObject().GetComponent<Collider>()->isSimulated());
    EXPECT_EQ(ending->rig->velocity(), Vec2(0, 0));
    EXPECT_TRUE(ending->rig->isKinematic());
    EXPECT_TRUE(ending->gameObject().removed());
  });

  // Starts inside the tile, where a solid projectile would end. At speed 4 it covers about 2 units
  // in half a second, so 1.5 is passed with some room.
  SpellProjectile* through = Launch(host, g, tile, {4, 0});
  StepSeconds(0.5f);
  ASSERT_FALSE(through->Ended());
  EXPECT_GT(through->transform().position().x, tile.x + 1.5f);
}

// Two characters on one floor, the caster on the left facing right.
struct Duel {
  // Player ids, not indexes into clients.
  int caster, target;
};

class ProjectileDuel : public CombatFixture {
 protected:
  // Stands the characters of clients 1 and 0 on one stretch of floor.
  Duel Stand() {
    Client& host = *clients[0];
    Client& two = *clients[1];
    std::vector<Vec3> surface = host.In([] { return MapLoader::inst->GetSurfacePositions(); });
    auto has = [&](Vec3 p) {
      for (Vec3 q : surface)
        if (q == p) return true;
      return false;
    };
    for (Vec3 a : surface) {
      Vec3 b = a + Vec3(3, 0, 0);
      // All four neighbouring places must be surface positions at the same height, so that no gap
      // or step lies between the two characters.
      if (!has(b) || !has(a + Vec3(1, 0, 0)) || !has(a + Vec3(2, 0, 0))) continue;
      two.In([&] { Mine(two)->transform().SetPosition(a); });
      host.In([&] { Mine(host)->transform().SetPosition(b); });
      // Time for the characters to settle and for the copies on the other clients to reach the new
      // places.
      StepSeconds(1);
      return {IdOf(two), IdOf(host)};
    }
    // This marks the test as failed but does not stop it; the caller goes on with both ids 0.
    ADD_FAILURE() << "no floor of four tiles on this map";
    return {};
  }
};

TEST_F(ProjectileDuel, OnlyTheCastersCopyReportsTheHitAndEveryCopyMakesItsOwnImpact) {
  Play(3);
  Client& two = *clients[1];
  Duel d = Stand();
  Give(two, "Fireball");
  std::vector<std::vector<CallRecord>*> logs;
  // The recording has to be in place before the cast. The logs are kept as pointers because they
  // fill up during the steps below.
  for (auto& c : clients) logs.push_back(&Probe(*c));
  std::vector<bool> sawImpact(clients.size(), false);
  two.input->TapKey(KeyCode::Space);
  for (int f = 0; f < 90; ++f) {
    Step();
    // Noted in every frame, since an impact may be gone again before the loop ends.
    for (std::size_t i = 0; i < clients.size(); ++i) sawImpact[i] = sawImpact[i] || Impacts(*clients[i]) > 0;
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    Client& c = *clients[i];
    SCOPED_TRACE(c.world->Name());
    int hits = 0;
    for (const CallRecord& r : *logs[i]) {
      if (r.name != "Hit") continue;
      ++hits;
      EXPECT_EQ(r.target, d.target);
      auto hit = Serializer::Deserialize(r.bytes);
      ASSERT_TRUE(hit);
      EXPECT_EQ(hit->spellName, "Fireball");
      EXPECT_EQ(hit->attackerID, d.caster);
      EXPECT_LT(hit->hitDirX, 0) << "from the target towards the projectile, which came from the left";
    }
    // Each client flies its own copy of the projectile. If each copy reported its hit, three
    // records would arrive here instead of one.
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(c.Character(d.target)->curHp, 2);
    EXPECT_TRUE(sawImpact[i]);
  }
}

TEST_F(ProjectileDuel, AProjectileOnItsOwnCasterEndsWithoutAHit) {
  Play(2);
  Client& two = *clients[1];
  Duel d = Stand();
  const SpellData& bolt = AddSpell(Projectile("Bolt", 0));
  std::vector<CallRecord>& log = Probe(two);
  Vec3 at = two.In([&] { return Mine(two)->transform().position(); });
  // Launched with isMine true, so this copy would be the one to report a hit; with false, an empty
  // log would prove nothing.
  SpellProjectile* p = Launch(two, bolt, at, {0, 0}, d.caster, true);
  Ref<GameObject> obj(&p->gameObject());
  // Ten steps are far fewer than the five seconds of the timeout, so the contact with the caster
  // is what ended it.
  ASSERT_TRUE(StepUntil([&] { return !obj; }, 10));
  for (const CallRecord& r : log) EXPECT_NE(r.name, "Hit");
  EXPECT_EQ(Mine(two)->curHp, Mine(two)->maxHp);
}

}  // namespace
}  // namespace qm::test
