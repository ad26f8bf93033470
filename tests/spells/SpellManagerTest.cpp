#include "spells/SpellManager.h"

#include <gtest/gtest.h>

#include <set>

#include "spells/SpellContainer.h"
#include "spells/SpellList.h"

namespace qm {
namespace {

SpellData Named(const char* n, float cooldown = 1) {
  SpellData d;
  d.spellName = n;
  d.cooldown = cooldown;
  return d;
}

class Registry : public ::testing::Test {
 protected:
  World w{WorldConfig{"t", 1234, nullptr}};
  World::Scope scope{w};
  SpellData a = Named("Fireball"), b = Named("Frost Bolt"), c = Named("fireball");
  SpellManager* reg = w.CreateObject("SpellManager")->AddComponent<SpellManager>();
};

TEST_F(Registry, GetSpellMatchesTheWholeNameExactlyAndTakesTheFirst) {
  SpellData dup = Named("Fireball");
  reg->spells = {&a, &b, &dup, &c};
  EXPECT_EQ(reg->GetSpell("Fireball"), &a);
  EXPECT_EQ(reg->GetSpell("fireball"), &c);
  EXPECT_EQ(reg->GetSpell("FIREBALL"), nullptr);
  EXPECT_EQ(reg->GetSpell("Fire"), nullptr);
}

TEST_F(Registry, ExclusionDrawNeverReturnsTheExcludedDefinition) {
  reg->spells = {&a, &b};
  for (int i = 0; i < 200; ++i) ASSERT_EQ(reg->GetRandomSpell(&a), &b);
  reg->spells = {&a, &b, &c};
  std::set<const SpellData*> seen;
  for (int i = 0; i < 200; ++i) seen.insert(reg->GetRandomSpell(&b));
  EXPECT_EQ(seen, (std::set<const SpellData*>{&a, &c}));
  EXPECT_NE(reg->GetRandomSpell(nullptr), nullptr);
}

TEST_F(Registry, ExclusionDrawOnARegistryOfOnlyTheExcludedOneReturnsItInsteadOfLooping) {
  reg->spells = {&a};
  EXPECT_EQ(reg->GetRandomSpell(&a), &a);
}

TEST_F(Registry, IndexFormsGiveTheFirstPositionOfTheDrawnDefinition) {
  reg->spells = {&b, &a, &b, &a};
  for (int i = 0; i < 100; ++i) {
    int idx = reg->GetRandomSpellIndex();
    ASSERT_TRUE(idx == 0 || idx == 1) << idx;
    ASSERT_EQ(reg->GetRandomSpellIndex(&b), 1);
  }
}

TEST_F(Registry, ASecondRegistryRemovesItself) {
  GameObject* second = w.CreateObject("SpellManager2");
  second->AddComponent<SpellManager>();
  w.Step(0.02f);
  EXPECT_EQ(SpellManager::inst.get(), reg);
  EXPECT_EQ(w.Find("SpellManager2"), nullptr);
}

TEST(Cooldown, BoundaryAndProgressFollowTheGameClock) {
  World w;
  World::Scope scope(w);
  SpellData two = Named("Bolt", 2), four = Named("Rock", 4);
  auto stepTo = [&](float t) {
    while (w.Time() < t - 1e-4f) w.Step(0.25f);
  };
  stepTo(50);
  SpellContainer s(&two);
  EXPECT_TRUE(s.CanCast());  // a new container can be cast at once
  s.OnCast();
  stepTo(51.5f);
  EXPECT_FALSE(s.CanCast());
  stepTo(52);
  EXPECT_TRUE(s.CanCast());

  SpellContainer r(&four);
  r.lastCastTime = 10;
  struct Case {
    float at, progress;
  };
  World w2;
  World::Scope s2(w2);
  for (Case c : {Case{12, 0.5f}, Case{14, 1.0f}, Case{16, 1.5f}}) {
    while (w2.Time() < c.at - 1e-4f) w2.Step(0.25f);
    SCOPED_TRACE(c.at);
    EXPECT_NEAR(r.GetCooldownProgress(), c.progress, 1e-4);
  }
}

TEST(SpellListParse, ReadsFieldsKeepsDefaultsAndOrder) {
  Log log("t");
  SpellList list;
  ASSERT_TRUE(list.Parse(R"({"spells":[
    {"spellName":"Fireball","castType":0,"cooldown":1.5,"projectileSpeed":9,
     "onHitTarget":{"doDamage":true,"damage":1}},
    {"spellName":"Blink","castType":1,"onSelfCast":{"doTeleport":true,"teleportType":4}}]})",
                         log));
  ASSERT_EQ(list.Definitions().size(), 2u);
  const SpellData& f = list.Definitions()[0];
  EXPECT_EQ(f.spellName, "Fireball");
  EXPECT_FLOAT_EQ(f.cooldown, 1.5f);
  EXPECT_TRUE(f.onHitTarget.doDamage);
  EXPECT_EQ(f.onHitTarget.damage, 1);
  EXPECT_FALSE(f.onHitTarget.doStun);
  const SpellData& b = list.Definitions()[1];
  EXPECT_EQ(b.castType, SpellCastType::Self);
  EXPECT_EQ(b.onSelfCast.teleportType, SpellTeleportType::TopOfMap);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SpellListParse, RejectsBadListsWithALineEach) {
  const char* cases[] = {
      "not json",
      R"({"spell":[]})",
      R"({"spells":[{"cooldown":"fast"}]})",
      R"({"spells":[{"castType":7}]})",
      R"({"spells":[{"onHitTarget":{"damage":1.5}}]})",
      R"({"spells":[3]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    Log log("t");
    SpellList list;
    EXPECT_FALSE(list.Parse(text, log));
    EXPECT_TRUE(list.Definitions().empty());
    EXPECT_GE(log.Lines().size(), 1u);
  }
}

}  // namespace
}  // namespace qm
