// A rectangle in screen pixels: origin top-left, y down.
#pragma once

#include "platform/engine/Math.h"

namespace qm {

struct RectF {
  float x = 0, y = 0, w = 0, h = 0;

  constexpr float Right() const { return x + w; }
  constexpr float Bottom() const { return y + h; }
  constexpr Vec2 Center() const { return {x + w * 0.5f, y + h * 0.5f}; }
  // Half-open, so neighbouring controls never both claim a point.
  constexpr bool Contains(Vec2 p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
  constexpr bool Overlaps(const RectF& o) const { return x < o.Right() && o.x < Right() && y < o.Bottom() && o.y < Bottom(); }
};

}  // namespace qm
