/*
 * Draws a label, shrunk when its rectangle is too small, and records where the text landed. DrawUI
 * scales the style to pixels, refits only when a remembered input has changed, draws, and then
 * works out drawn_ from the remembered measure.
 */
#include "platform/ui/UIText.h"

#include <cmath>

namespace qm {

TextStyle UIText::StyleAt(float scale) const {
  TextStyle s;
  s.pixelSize = std::max(1, static_cast<int>(std::lround(fontSize * scale)));
  s.bold = fontStyle == FontStyle::Bold;
  s.color = color;
  s.hAlign = alignment;
  s.vAlign = verticalAlignment;
  // A thin outline that would round to 0 pixels still gets 1, while an outline of 0 stays off.
  s.outline = outline > 0 ? std::max(1, static_cast<int>(std::lround(outline * scale))) : 0;
  s.outlineColor = outlineColor;
  return s;
}

void UIText::DrawUI(UIDrawContext& ctx) {
  // Cleared first, so a label whose text was emptied reports an empty rectangle.
  drawn_ = {};
  if (text.empty()) return;
  TextStyle style = StyleAt(ctx.scale.y);
  Painter& p = ctx.painter;
  const Vec2 box{ctx.rect.w, ctx.rect.h};
  // fitFrom_ holds the size before shrinking. Comparing with fitSize_ instead would refit a shrunk
  // label on every frame.
  if (text != fitText_ || style.pixelSize != fitFrom_ || style.bold != fitBold_ || shrinkToFit != fitShrinks_ ||
      !(box == fitBox_)) {
    fitText_ = text;
    fitFrom_ = style.pixelSize;
    fitBold_ = style.bold;
    fitShrinks_ = shrinkToFit;
    fitBox_ = box;
    const int smallest = std::max(1, static_cast<int>(std::lround(smallestFontSize * ctx.scale.y)));
    fitSize_ = shrinkToFit ? p.FitText(text, style.pixelSize, style.bold, style.outline, box, smallest) : style.pixelSize;
    fitMeasure_ = p.MeasureText(text, fitSize_, style.bold);
  }
  // The outline is scaled before pixelSize is overwritten, since it needs the old size: going from
  // 40 to 30 pixels, an outline of 4 becomes 3.
  if (fitSize_ < style.pixelSize) {
    // The outline keeps its share of the size.
    if (style.outline > 0) style.outline = std::max(1, style.outline * fitSize_ / style.pixelSize);
    style.pixelSize = fitSize_;
  }
  p.DrawText(text, ctx.rect, style);
  const Vec2 m = fitMeasure_;
  const float o = static_cast<float>(style.outline);
  float x = ctx.rect.x, y = ctx.rect.y;
  if (style.hAlign == HAlign::Center) x += (ctx.rect.w - m.x) * 0.5f;
  if (style.hAlign == HAlign::Right) x = ctx.rect.Right() - m.x;
  if (style.vAlign == VAlign::Middle) y += (ctx.rect.h - m.y) * 0.5f;
  if (style.vAlign == VAlign::Bottom) y = ctx.rect.Bottom() - m.y;
  drawn_ = {x - o, y - o, m.x + 2 * o, m.y + 2 * o};
}

}  // namespace qm
