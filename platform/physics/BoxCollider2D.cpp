/*
 * Turns a local size and offset into a world-space extent for callers and a polygon for Box2D. The
 * setters store the value, then call the base class's RefreshShape, which comes back through
 * MakeShape if a fixture exists.
 */
#include "platform/physics/BoxCollider2D.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>

#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"

namespace qm {

namespace {
// Box2D needs a box with some area; smaller halves are raised to this.
constexpr float kMinHalfExtent = 0.0005f;
}  // namespace

void BoxCollider2D::SetSize(Vec2 size) {
  // Written as a negated comparison so that NaN is refused too; the old size stays.
  if (!(size.x > 0) || !(size.y > 0)) {
    world().GetLog().Error("BoxCollider2D on '" + gameObject().name + "': the size must be positive.");
    return;
  }
  size_ = size;
  RefreshShape();
}

void BoxCollider2D::SetOffset(Vec2 offset) {
  offset_ = offset;
  RefreshShape();
}

Bounds BoxCollider2D::bounds() const {
  const Transform& t = transform();
  Vec2 h = size_ * 0.5f;
  // A rotated box can have its extremes at any corner, so all four are transformed.
  Vec3 corners[4] = {
      t.TransformPoint({offset_.x - h.x, offset_.y - h.y, 0}), t.TransformPoint({offset_.x + h.x, offset_.y - h.y, 0}),
      t.TransformPoint({offset_.x - h.x, offset_.y + h.y, 0}), t.TransformPoint({offset_.x + h.x, offset_.y + h.y, 0})};
  float z = t.position().z;
  Bounds b;
  b.min = {corners[0].x, corners[0].y, z};
  b.max = b.min;
  for (const Vec3& c : corners) {
    b.min.x = std::min(b.min.x, c.x);
    b.min.y = std::min(b.min.y, c.y);
    b.max.x = std::max(b.max.x, c.x);
    b.max.y = std::max(b.max.y, c.y);
  }
  b.center = (b.min + b.max) * 0.5f;
  return b;
}

void BoxCollider2D::MakeShape(b2PolygonShape& out, Vec3 s) const {
  // Size 2 at scale -1.5 gives a half width of 1.5; a zero scale gives the minimum.
  float hx = std::max(std::abs(size_.x * s.x) * 0.5f, kMinHalfExtent);
  float hy = std::max(std::abs(size_.y * s.y) * 0.5f, kMinHalfExtent);
  out.SetAsBox(hx, hy, b2Vec2(offset_.x * s.x, offset_.y * s.y), 0);
}

}  // namespace qm
