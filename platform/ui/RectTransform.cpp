/*
 * Turns anchors, pivot and offsets into a rectangle. Anchor and Stretch only fill in the five
 * layout fields; Place derives the rectangle from them and the parent's and stores nothing, so
 * changed fields take effect the next time it is called.
 */
#include "platform/ui/RectTransform.h"

#include "platform/engine/GameObject.h"

namespace qm {

RectTransform* RectTransform::Of(GameObject& obj) {
  if (auto* rt = obj.GetComponent<RectTransform>()) return rt;
  return obj.AddComponent<RectTransform>();
}

RectTransform& RectTransform::Anchor(Vec2 anchor, Vec2 position, Vec2 size) {
  anchorMin = anchorMax = pivot = anchor;
  anchoredPosition = position;
  sizeDelta = size;
  return *this;
}

RectTransform& RectTransform::Stretch(float left, float top, float right, float bottom) {
  anchorMin = {0, 0};
  anchorMax = {1, 1};
  pivot = {0.5f, 0.5f};
  // With left 10 and right 30 in a parent 200 wide, sizeDelta.x is -40 and the offset -10. Place
  // then gives width 160, pivot at 90 and left edge at 10.
  sizeDelta = {-(left + right), -(top + bottom)};
  anchoredPosition = {(left - right) * 0.5f, (top - bottom) * 0.5f};
  return *this;
}

RectF RectTransform::Place(const RectF& parent) const {
  float ax0 = parent.x + anchorMin.x * parent.w, ax1 = parent.x + anchorMax.x * parent.w;
  float ay0 = parent.y + anchorMin.y * parent.h, ay1 = parent.y + anchorMax.y * parent.h;
  float w = (ax1 - ax0) + sizeDelta.x;
  float h = (ay1 - ay0) + sizeDelta.y;
  // The pivot lands at the anchor span's pivot point plus the offset.
  float px = ax0 + (ax1 - ax0) * pivot.x + anchoredPosition.x;
  float py = ay0 + (ay1 - ay0) * pivot.y + anchoredPosition.y;
  return {px - pivot.x * w, py - pivot.y * h, w, h};
}

}  // namespace qm
