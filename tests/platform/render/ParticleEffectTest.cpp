/*
 * Checks how long a timed particle effect lives, what it draws and how it ends, by stepping a
 * world by hand and reading pixels back. The tests build on one motionless burst and change only
 * what they are about. Effects whose end matters are held in a Ref, which turns false once the
 * object is destroyed, so expiry can be asserted without touching a dead pointer.
 */
#include <gtest/gtest.h>

#include "RenderFixture.h"
#include "platform/render/ParticleEffect.h"

namespace qm::test {
namespace {

using ParticleEffectTest = RenderFixture;

ParticleEffectDef Sparks(float duration) {
  ParticleEffectDef d;
  d.duration = duration;
  d.burst = 30;
  d.lifetime = 10;
  d.lifetimeJitter = 0;
  d.speedMin = d.speedMax = 0;
  d.startColor = d.endColor = Color::Red();
  d.startSize = d.endSize = 1;
  return d;
}

TEST_F(ParticleEffectTest, TheEffectIsRemovedExactlyWhenItsDurationHasPassed) {
  world->Step(0.1f);
  Ref<GameObject> fx(ParticleEffect::Spawn(*world, Sparks(0.5f), {0, 0, 0}));
  const float created = world->Time();
  // Steps only while the next step would still end short of the expiry time; 1e-4 absorbs float
  // drift. Created at 0.1, the effect ends at 0.6: four steps reach 0.5 and the fifth, after the
  // loop, must remove it.
  while (world->Time() + 0.1f < created + 0.5f - 1e-4f) {
    world->Step(0.1f);
    ASSERT_TRUE(fx) << "gone early at " << world->Time();
  }
  world->Step(0.1f);  // the clock reaches created + duration in this frame
  EXPECT_NEAR(world->Time(), created + 0.5f, 1e-4f);
  EXPECT_FALSE(fx);
}

TEST_F(ParticleEffectTest, ParticlesAreDrawnInTheirColourAtTheEffect) {
  ParticleEffect::Spawn(*world, Sparks(1), {3, 1, 0});
  Image img = Frame();
  Image second = Frame();
  EXPECT_TRUE(PixelIs(second, Px(3), Py(1), {255, 0, 0, 255}));
  EXPECT_TRUE(PixelIs(second, Px(-3), Py(1), kBackground));
  (void)img;
}

TEST_F(ParticleEffectTest, ColourAndSizeChangeOverEachParticlesLife) {
  ParticleEffectDef d = Sparks(5);
  d.lifetime = 1;
  d.startColor = Color::Red();
  d.endColor = Color::Blue();
  d.startSize = 2;
  d.endSize = 0;
  ParticleEffect::Spawn(*world, d, {0, 0, 0});
  world->Step(0.02f);  // Start: the burst
  Image early = Frame(0.1f);
  EXPECT_GT(early.At(Px(0), Py(0)).r, 200);
  // At age 0.1 of 1 the size is about 1.8, so 0.6 from the centre is still covered. By age 0.7 it
  // is about 0.6, and 0.8 is bare.
  EXPECT_TRUE(PixelIs(early, Px(0.6f), Py(0), early.At(Px(0), Py(0))));
  Image late = Frame(0.6f);
  Color32 c = late.At(Px(0), Py(0));
  EXPECT_GT(c.b, c.r);
  EXPECT_TRUE(PixelIs(late, Px(0.8f), Py(0), kBackground));
  // Age passes the lifetime of 1 while the effect's own duration of 5 still runs, so the component
  // can still be found.
  world->Step(0.5f);
  EXPECT_EQ(world->FindComponent<ParticleEffect>()->LiveParticles(), 0u);
}

TEST_F(ParticleEffectTest, AnAttachedEffectMovesWithItsParentAndGoesWithIt) {
  GameObject* hero = world->CreateObject("Hero");
  hero->transform.SetPosition({1, 0, 0});
  Ref<GameObject> fx(ParticleEffect::Spawn(*world, Sparks(10), {1, 1, 0}, hero));
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->parent(), hero);
  hero->transform.SetPosition({-4, 0, 0});
  // The spawn position is in world space: (1, 1) under a parent at (1, 0) is an offset of (0, 1),
  // kept when the parent moves.
  EXPECT_EQ(fx->transform.position(), (Vec3{-4, 1, 0}));
  Image img = Frame();
  img = Frame();
  EXPECT_TRUE(PixelIs(img, Px(-4), Py(1), {255, 0, 0, 255}));
  world->Destroy(hero);
  world->Step(0.02f);
  EXPECT_FALSE(fx);
}

TEST_F(ParticleEffectTest, TemplatesByPathCarryTheirDuration) {
  ParticleEffect::RegisterTemplate(*world, "Effects/Heal", Sparks(0.3f));
  Ref<GameObject> fx(ParticleEffect::Create(*world, "Effects/Heal", {2, 0, 0}));
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->transform.position(), (Vec3{2, 0, 0}));
  for (int i = 0; i < 3; ++i) world->Step(0.1f);
  EXPECT_FALSE(fx);
  EXPECT_EQ(ParticleEffect::Create(*world, "Effects/None", {}), nullptr);
  EXPECT_TRUE(world->GetLog().Contains("Effects/None", LogLevel::Error));
}

TEST(ParticleEffectHeadless, AHeadlessWorldKeepsTheTimingButSimulatesNoParticles) {
  World world(WorldConfig{"headless", 3, nullptr});
  Ref<GameObject> fx(ParticleEffect::Spawn(world, Sparks(0.2f), {0, 0, 0}));
  world.Step(0.1f);
  ASSERT_TRUE(fx);
  // No renderer was added, so even the step that would fire the burst leaves no particles.
  EXPECT_EQ(fx->GetComponent<ParticleEffect>()->LiveParticles(), 0u);
  world.Step(0.1f);
  EXPECT_FALSE(fx);
}

}  // namespace
}  // namespace qm::test
