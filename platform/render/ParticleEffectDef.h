// The values of a particle effect template. An effect lives for `duration`
// seconds and is then removed, whatever particles are still alive.
#pragma once

#include "platform/render/Color.h"
#include "platform/render/Sprite.h"

namespace qm {

struct ParticleEffectDef {
  float duration = 1;       // seconds until the effect's object is removed
  int burst = 20;           // particles at the start
  float rate = 0;           // further particles per second while it runs
  float emitFor = 0;        // seconds of `rate` emission; 0: the whole duration
  float lifetime = 0.8f;    // seconds, each particle
  float lifetimeJitter = 0.2f;  // +- seconds
  float speedMin = 1, speedMax = 3;  // world units per second
  float direction = 90;     // degrees, 0 = right, 90 = up
  float spread = 360;       // degrees around `direction`
  float spawnRadius = 0;    // particles start inside this circle
  float gravity = 0;        // world units per second squared, downwards
  float drag = 0;           // fraction of speed lost per second
  Color startColor = Color::White();
  Color endColor = Color::White().WithAlpha(0);
  float startSize = 0.25f;  // world units
  float endSize = 0.05f;
  Sprite sprite;            // empty: a plain square
  int sortingOrder = 50;
  // World space: particles stay where they were emitted when the effect's
  // object moves. Local: they travel with it (an effect on a character).
  bool worldSpace = false;

  // One burst of `count` particles fading from `start` to `end`; the rest
  // stays at the defaults for the caller to adjust.
  static ParticleEffectDef Burst(float duration, int count, Color start, Color end, float speedMin, float speedMax,
                                 const char* spritePath) {
    ParticleEffectDef d;
    d.duration = duration;
    d.burst = count;
    d.startColor = start;
    d.endColor = end;
    d.speedMin = speedMin;
    d.speedMax = speedMax;
    d.sprite = Sprite::FromPath(spritePath);
    return d;
  }
};

}  // namespace qm
