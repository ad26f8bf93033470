// A box collider: size and offset in the object's local units, scaled by
// the transform's lossy scale (a negative scale mirrors the offset and still
// gives a positive box).
#pragma once

#include "platform/physics/Collider.h"

namespace qm {

class BoxCollider2D : public Collider {
 public:
  BoxCollider2D() = default;
  explicit BoxCollider2D(Vec2 size, Vec2 offset = {}) : size_(size), offset_(offset) {}

  Vec2 size() const { return size_; }
  void SetSize(Vec2 size);
  Vec2 offset() const { return offset_; }
  void SetOffset(Vec2 offset);

  Bounds bounds() const override;

 protected:
  void MakeShape(b2PolygonShape& out, Vec3 lossyScale) const override;

 private:
  Vec2 size_{1, 1};
  Vec2 offset_;
};

}  // namespace qm
