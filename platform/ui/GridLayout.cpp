/*
 * Places equal cells in rows: ColumnsFor settles the row length, then Arrange aligns the whole
 * block and fills it row by row. Only the number of sizes matters, not their values.
 */
#include "platform/ui/GridLayout.h"

#include <algorithm>
#include <cmath>

namespace qm {

int GridLayout::ColumnsFor(float innerWidth, std::size_t count) const {
  if (columns > 0) return columns;
  float step = cellSize.x + spacing.x;
  // A row of k cells has k - 1 gaps, so one spacing is added to the width: width 320, cell 100 and
  // spacing 10 give 330 / 110 = 3.
  int fit = step > 0 ? static_cast<int>(std::floor((innerWidth + spacing.x) / step)) : 1;
  return std::clamp(fit, 1, std::max<int>(1, static_cast<int>(count)));
}

std::vector<RectF> GridLayout::Arrange(const RectF& area, const std::vector<Vec2>& sizes) const {
  RectF in = Inner(area);
  const std::size_t n = sizes.size();
  const int cols = ColumnsFor(in.w, n);
  // Rounds up: 7 children in 3 columns give (7 + 2) / 3 = 3 rows.
  const int rows = n == 0 ? 0 : static_cast<int>((n + cols - 1) / cols);
  const int usedCols = std::min<int>(cols, static_cast<int>(n));
  float blockW = usedCols * cellSize.x + std::max(0, usedCols - 1) * spacing.x;
  float blockH = rows * cellSize.y + std::max(0, rows - 1) * spacing.y;
  float x0 = in.x + AlignOffset(in.w - blockW, static_cast<int>(childAlignmentH));
  float y0 = in.y + AlignOffset(in.h - blockH, static_cast<int>(childAlignmentV));
  std::vector<RectF> out;
  for (std::size_t i = 0; i < n; ++i) {
    int c = static_cast<int>(i) % cols, r = static_cast<int>(i) / cols;
    out.push_back({x0 + c * (cellSize.x + spacing.x), y0 + r * (cellSize.y + spacing.y), cellSize.x, cellSize.y});
  }
  return out;
}

}  // namespace qm
