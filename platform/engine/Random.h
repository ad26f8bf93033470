// The world's random source. Never shared between clients: what must agree
// is drawn on one client and sent.
#pragma once

#include <cstdint>
#include <random>

#include "platform/engine/Math.h"

namespace qm {

class Random {
 public:
  Random();                               // seeded from entropy
  explicit Random(std::uint64_t seed);

  void Seed(std::uint64_t seed);
  // Uniform over [a, b); returns a when b <= a.
  int Range(int a, int b);
  // Uniform over [a, b], both ends included.
  float Range(float a, float b);
  // Uniform over [0, 1].
  float Value();
  // A point uniformly inside the unit circle.
  Vec2 InsideUnitCircle();

 private:
  std::mt19937_64 gen_;
};

}  // namespace qm
