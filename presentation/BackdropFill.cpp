#include "presentation/BackdropFill.h"

#include <algorithm>
#include <cmath>

namespace qm {

void BackdropFill::Draw(const RenderView& view) {
  if (bands.empty() || max.x <= min.x || max.y <= min.y) return;
  const Vec2 topLeft = view.WorldToScreen({min.x, max.y});
  const Vec2 bottomRight = view.WorldToScreen({max.x, min.y});
  const float left = std::max(std::floor(topLeft.x), 0.0f);
  const float right = std::min(std::ceil(bottomRight.x), static_cast<float>(view.width));
  if (right <= left) return;
  const float bandHeight = (bottomRight.y - topLeft.y) / static_cast<float>(bands.size());
  // Band edges on whole pixels, each shared by the bands on either side, so
  // no row is left out or drawn twice.
  for (std::size_t i = 0; i < bands.size(); ++i) {
    float top = std::round(topLeft.y + bandHeight * static_cast<float>(i));
    float bottom = std::round(topLeft.y + bandHeight * static_cast<float>(i + 1));
    top = std::max(top, 0.0f);
    bottom = std::min(bottom, static_cast<float>(view.height));
    if (bottom <= top) continue;
    view.painter.FillRect({left, top, right - left, bottom - top}, bands[i]);
  }
}

}  // namespace qm
