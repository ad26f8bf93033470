// An axis-aligned box in world units, as colliders report their extent.
#pragma once

#include "platform/engine/Math.h"

namespace qm {

struct Bounds {
  Vec3 center;
  Vec3 min;
  Vec3 max;

  Vec3 size() const { return max - min; }
  Vec3 extents() const { return size() * 0.5f; }
  bool Contains(Vec3 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
};

}  // namespace qm
