/*
 * Sums the whole stack first, so that it can be aligned vertically as one block, then walks down
 * it; horizontal alignment is worked out for each child.
 */
#include "platform/ui/VerticalLayout.h"

namespace qm {

std::vector<RectF> VerticalLayout::Arrange(const RectF& area, const std::vector<Vec2>& sizes) const {
  RectF in = Inner(area);
  float total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) total += sizes[i].y + (i ? spacing : 0);
  // Three children 20 high with spacing 5 total 70; centred in 100, they start 15 down.
  float y = in.y + AlignOffset(in.h - total, static_cast<int>(childAlignmentV));
  std::vector<RectF> out;
  for (const Vec2& s : sizes) {
    float w = controlChildWidth ? in.w : s.x;
    float x = in.x + AlignOffset(in.w - w, static_cast<int>(childAlignmentH));
    out.push_back({x, y, w, s.y});
    y += s.y + spacing;
  }
  return out;
}

}  // namespace qm
