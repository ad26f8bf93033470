// Where an interface element sits inside its parent, in canvas units
// (reference pixels) with the origin at the top-left and y down.
//
// Anchors pick points of the parent's rectangle (0..1; (0,0) top-left).
// With both anchors equal the element has the size `sizeDelta` and its
// pivot sits `anchoredPosition` away from the anchor point. With anchors
// apart, the element spans them and `sizeDelta` adds to that span (so
// anchors 0..1 with sizeDelta (-20, -20) inset it by 10 on every side).
//
// The object's local position (x, y; y up) offsets the element in canvas
// units on top of its layout, so a shake of the object moves it.
// The object's local scale (x, y) scales the element and its children
// about the pivot; hit-testing uses the scaled rectangle.
#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/render/RectF.h"

namespace qm {

class GameObject;

class RectTransform : public Component {
 public:
  Vec2 anchorMin{0.5f, 0.5f};
  Vec2 anchorMax{0.5f, 0.5f};
  Vec2 pivot{0.5f, 0.5f};
  Vec2 anchoredPosition{0, 0};
  Vec2 sizeDelta{100, 100};

  // The object's RectTransform, added when it has none.
  static RectTransform* Of(GameObject& obj);

  // Fixed size at an anchor point of the parent, the pivot at the same
  // point of the element (Anchor({1,0}) pins the top-right corners).
  RectTransform& Anchor(Vec2 anchor, Vec2 position, Vec2 size);
  // Spans the parent, inset by the given margins.
  RectTransform& Stretch(float left = 0, float top = 0, float right = 0, float bottom = 0);

  // The rectangle in the parent's rectangle, in canvas units.
  RectF Place(const RectF& parent) const;

  // From the canvas's last layout (before the first: empty).
  const RectF& layoutRect() const { return layoutRect_; }
  // Screen pixels, local scales applied.
  const RectF& screenRect() const { return screenRect_; }
  // Screen pixels per canvas unit here (canvas scale times local scales).
  Vec2 screenScale() const { return screenScale_; }

 private:
  friend class Canvas;
  RectF layoutRect_;
  RectF screenRect_;
  Vec2 screenScale_{1, 1};
};

}  // namespace qm
