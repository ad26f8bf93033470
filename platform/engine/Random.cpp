/*
 * Draws integers, floats and points in a circle from one 64-bit Mersenne Twister. The draws share
 * its state, so a seed repeats its results only if the same calls come in the same order.
 */
#include "platform/engine/Random.h"

#include <cmath>
#include <numbers>

namespace qm {

Random::Random() : gen_(std::random_device{}()) {}
Random::Random(std::uint64_t seed) : gen_(seed) {}

void Random::Seed(std::uint64_t seed) { gen_.seed(seed); }

int Random::Range(int a, int b) {
  // An empty range returns without a draw and leaves the sequence where it was.
  if (b <= a) return a;
  // The distribution includes both ends, hence b - 1: Range(0, 3) gives 0, 1 or 2.
  std::uniform_int_distribution<int> d(a, b - 1);
  return d(gen_);
}

float Random::Value() {
  // 24 random bits spread over [0, 2^24]; both ends are reachable.
  std::uniform_int_distribution<std::uint32_t> d(0, 1u << 24);
  return static_cast<float>(d(gen_)) / static_cast<float>(1u << 24);
}

float Random::Range(float a, float b) {
  if (b <= a) return a;
  float v = a + (b - a) * Value();
  // Float rounding in the sum above can land just past b.
  return v > b ? b : v;
}

Vec2 Random::InsideUnitCircle() {
  std::uniform_real_distribution<double> d(0.0, 1.0);
  // Area grows with the square of the radius; without the root the points would crowd around the
  // centre.
  double r = std::sqrt(d(gen_));
  double t = d(gen_) * 2.0 * std::numbers::pi;
  return {static_cast<float>(r * std::cos(t)), static_cast<float>(r * std::sin(t))};
}

}  // namespace qm
