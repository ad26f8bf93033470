/*
 * Picks one painter call for the image from its type, fill and sprite. Early returns deal with
 * invisible, sliced, whole and radial images; what remains is a straight partial fill. That one
 * cuts the rectangle and the picture's range by the same share, so the picture is revealed rather
 * than squeezed.
 */
#include "platform/ui/UIImage.h"

#include <algorithm>

namespace qm {

namespace {
RectF FitAspect(RectF r, float picW, float picH) {
  if (picW <= 0 || picH <= 0 || r.w <= 0 || r.h <= 0) return r;
  // The smaller ratio fits both sides: a 100 by 50 picture in a 200 by 200 rectangle gives k = 2,
  // so 200 by 100, placed 50 down.
  float k = std::min(r.w / picW, r.h / picH);
  float w = picW * k, h = picH * k;
  return {r.x + (r.w - w) * 0.5f, r.y + (r.h - h) * 0.5f, w, h};
}
}  // namespace

void UIImage::DrawUI(UIDrawContext& ctx) {
  Color c = color * stateTint;
  if (c.a <= 0 || ctx.rect.w <= 0 || ctx.rect.h <= 0) return;
  Painter& p = ctx.painter;
  RectF r = ctx.rect;
  const bool plain = sprite.Empty();
  if (!plain && preserveAspect) {
    RectF f = p.FrameOf(sprite);
    r = FitAspect(r, f.w, f.h);
  }
  if (type == Type::Sliced && !plain) return p.DrawSliced(sprite, r, c, borderScale * ctx.scale.y);
  if (type != Type::Filled || fillAmount >= 1) {
    if (plain) return p.FillRect(r, c);
    return p.DrawSprite(sprite, r, c);
  }
  const float a = std::clamp(fillAmount, 0.0f, 1.0f);
  if (a <= 0) return;
  if (fillMethod == FillMethod::Radial) return p.DrawRadial(sprite, r, c, a);
  const bool far = fillOrigin == FillOrigin::Right;  // == Top
  RectF part = r;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  if (fillMethod == FillMethod::Horizontal) {
    part.w = r.w * a;
    if (far) {
      part.x = r.Right() - part.w;
      u0 = 1 - a;
    } else {
      u1 = a;
    }
  } else {
    part.h = r.h * a;
    if (far) {
      v1 = a;  // from the top down
    } else {
      part.y = r.Bottom() - part.h;
      // Filled to 0.25 from the bottom, this shows the picture's range 0.75 to 1.
      v0 = 1 - a;
    }
  }
  if (plain) return p.FillRect(part, c);
  p.DrawSpritePart(sprite, u0, v0, u1, v1, part, c);
}

}  // namespace qm
