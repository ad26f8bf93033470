/*
 * Registers four particle burst templates with a world, each under its own "Effects/" path. They
 * share one shape from a local helper, and each caller supplies the colours, counts, speeds and
 * sprite. The shockwave and thunder definitions then get one more property, drag or gravity,
 * before they are registered.
 */
#include "app/game/MatchContent.h"
#include "platform/engine/World.h"
#include "platform/render/ParticleEffect.h"

namespace qm {

namespace {

ParticleEffectDef Burst(float duration, int burst, Color start, Color end, float speedMin, float speedMax, float size,
                        const char* sprite) {
  // Lifetime and jitter add up to the duration: a burst of 0.5 gets 0.45 plus a jitter of 0.05.
  ParticleEffectDef d = ParticleEffectDef::Burst(duration, burst, start, end, speedMin, speedMax, sprite);
  d.startSize = size;
  d.endSize = size * 0.25f;
  d.lifetime = duration * 0.9f;
  d.lifetimeJitter = duration * 0.1f;
  d.worldSpace = true;
  return d;
}

}  // namespace

void RegisterSpellEffects(World& w) {
  const Color teal = Color::FromBytes(120, 255, 220), blood = Color::FromBytes(200, 40, 90),
              amber = Color::FromBytes(255, 190, 90), bolt = Color::FromBytes(250, 250, 160);
  // A ring that reaches about the shockwave's damage range.
  ParticleEffectDef wave = Burst(0.5f, 48, amber, amber.WithAlpha(0), 4.5f, 5.5f, 0.3f, "Sprites/Particles/Spark");
  // At 4.5 to 5.5 for about 0.45 s a particle would go some 2 to 2.5 units; drag shortens that.
  wave.drag = 1.5f;
  ParticleEffect::RegisterTemplate(w, "Effects/Shockwave", wave);
  ParticleEffectDef thunder = Burst(0.6f, 36, bolt, Color::FromBytes(120, 160, 255, 0), 3, 6, 0.25f, "Sprites/Particles/Spark");
  thunder.gravity = -2;
  ParticleEffect::RegisterTemplate(w, "Effects/Thunder", thunder);
  ParticleEffect::RegisterTemplate(w, "Effects/Phase", Burst(0.5f, 18, teal, teal.WithAlpha(0), 1, 3, 0.25f, "Sprites/Particles/Glow"));
  ParticleEffect::RegisterTemplate(w, "Effects/Drain", Burst(0.6f, 20, blood, blood.WithAlpha(0), 1, 2.5f, 0.3f, "Sprites/Particles/Smoke"));
}

}  // namespace qm
