/*
 * Maps the pointer's x to a value, and the value back to a handle position. A press or drag goes
 * through MoveTo to SetValue, which clamps, stores and notifies; DrawUI reads the stored value
 * through normalizedValue. MoveTo and DrawUI have to compute the same inset, or the handle would
 * not land under the pointer.
 */
#include "platform/ui/Slider.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/RectTransform.h"

namespace qm {

float Slider::Clamp(float v) const {
  // minValue may be the larger one, for a slider that runs backwards; std::clamp needs its bounds
  // in order.
  float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
  v = std::clamp(v, lo, hi);
  return wholeNumbers ? std::round(v) : v;
}

float Slider::normalizedValue() const {
  if (maxValue == minValue) return 0;
  return std::clamp((value_ - minValue) / (maxValue - minValue), 0.0f, 1.0f);
}

void Slider::SetValueWithoutNotify(float v) { value_ = Clamp(v); }

void Slider::SetValue(float v) {
  float next = Clamp(v);
  // The comparison uses the clamped and rounded value, so dragging on past an end or within one
  // whole step does not notify again.
  if (next == value_) return;
  value_ = next;
  onValueChanged.Invoke(value_);
}

void Slider::MoveTo(Vec2 screen) {
  if (!interactable) return;
  const RectF& r = screenRect();
  // The handle's centre travels between half a handle from each end.
  float inset = std::min(handleSize * rectTransform()->screenScale().x * 0.5f, r.w * 0.5f);
  float span = r.w - 2 * inset;
  // For a width of 228 and an inset of 14 the span is 200, so a pointer 64 pixels from the left
  // edge gives 0.25.
  float t = span > 0 ? (screen.x - r.x - inset) / span : 0;
  SetValue(minValue + std::clamp(t, 0.0f, 1.0f) * (maxValue - minValue));
}

void Slider::OnPointerDown(const PointerEventData& e) { MoveTo(e.position); }

void Slider::OnDrag(const PointerEventData& e) { MoveTo(e.position); }

void Slider::DrawUI(UIDrawContext& ctx) {
  Painter& p = ctx.painter;
  const RectF& r = ctx.rect;
  float hs = handleSize * ctx.scale.x;
  float inset = std::min(hs * 0.5f, r.w * 0.5f);
  float th = trackHeight * ctx.scale.y;
  // The track stops half an inset short of each end, so the handle overhangs it at both extremes.
  RectF track{r.x + inset * 0.5f, std::round(r.y + (r.h - th) * 0.5f), r.w - inset, std::round(th)};
  float cx = r.x + inset + normalizedValue() * (r.w - 2 * inset);
  RectF fill{track.x, track.y, std::max(0.0f, cx - track.x), track.h};
  Color dim = interactable ? Color::White() : Color(0.6f, 0.6f, 0.6f, 1);
  if (trackSprite.Empty()) {
    p.FillRect(track, trackColor * dim);
    p.FillRect(fill, fillColor * dim);
  } else {
    p.DrawSliced(trackSprite, track, trackColor * dim, borderScale * ctx.scale.y);
    if (fill.w > 0) p.DrawSliced(trackSprite, fill, fillColor * dim, borderScale * ctx.scale.y);
  }
  RectF handle{std::round(cx - hs * 0.5f), std::round(r.y + (r.h - hs) * 0.5f), std::round(hs), std::round(hs)};
  if (handleSprite.Empty()) {
    p.FillRect(handle, handleColor * dim);
  } else {
    p.DrawSprite(handleSprite, handle, handleColor * dim);
  }
}

}  // namespace qm
