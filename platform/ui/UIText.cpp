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
  s.outline = outline > 0 ? std::max(1, static_cast<int>(std::lround(outline * scale))) : 0;
  s.outlineColor = outlineColor;
  return s;
}

void UIText::DrawUI(UIDrawContext& ctx) {
  if (text.empty()) return;
  ctx.painter.DrawText(text, ctx.rect, StyleAt(ctx.scale.y));
}

}  // namespace qm
