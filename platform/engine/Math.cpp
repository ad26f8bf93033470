/*
 * Implements the scalar and vector helpers that need more than one expression or a shared rule.
 * The Lerp overloads bound their factor through Clamp01, and the code that divides by a length
 * tests it first, so a zero vector does not turn into NaN.
 */
#include "platform/engine/Math.h"

#include <algorithm>

namespace qm {

namespace {
constexpr float kNormaliseEpsilon = 0.00001f;
}

Vec2 Vec2::Normalized() const {
  float m = Magnitude();
  // Too short to give a dependable direction: the result is then the zero vector, so callers
  // cannot count on length 1.
  if (m <= kNormaliseEpsilon) return {};
  return *this / m;
}

Vec3 Vec3::Normalized() const {
  float m = Magnitude();
  if (m <= kNormaliseEpsilon) return {};
  return *this / m;
}

float Distance(Vec2 a, Vec2 b) { return (a - b).Magnitude(); }
float Distance(Vec3 a, Vec3 b) { return (a - b).Magnitude(); }

// If lo is above hi, the outer min decides and the result is hi.
float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
float Clamp01(float v) { return Clamp(v, 0.0f, 1.0f); }

float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
Vec2 Lerp(Vec2 a, Vec2 b, float t) { return a + (b - a) * Clamp01(t); }
Vec3 Lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * Clamp01(t); }

float MoveTowards(float current, float target, float maxDelta) {
  // Within reach the target itself is returned, so repeated moves land on it exactly: from 0 to 10
  // by 4 gives 4, 8, 10.
  if (std::abs(target - current) <= maxDelta) return target;
  return current + (target > current ? maxDelta : -maxDelta);
}

Vec2 MoveTowards(Vec2 current, Vec2 target, float maxDelta) {
  Vec2 d = target - current;
  float m = d.Magnitude();
  // The zero test matters for a negative maxDelta, where the first test fails and d / m would
  // divide by zero.
  if (m <= maxDelta || m == 0.0f) return target;
  return current + d / m * maxDelta;
}

Vec3 MoveTowards(Vec3 current, Vec3 target, float maxDelta) {
  Vec3 d = target - current;
  float m = d.Magnitude();
  if (m <= maxDelta || m == 0.0f) return target;
  return current + d / m * maxDelta;
}

}  // namespace qm
