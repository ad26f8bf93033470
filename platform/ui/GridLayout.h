// Places its children in cells of `cellSize`, left to right and then top
// to bottom, `columns` to a row (0: as many as fit the width).
#pragma once

#include "platform/ui/LayoutGroup.h"

namespace qm {

class GridLayout : public LayoutGroup {
 public:
  Vec2 cellSize{100, 100};
  Vec2 spacing{0, 0};
  int columns = 0;

  int ColumnsFor(float innerWidth, std::size_t count) const;
  std::vector<RectF> Arrange(const RectF& area, const std::vector<Vec2>& sizes) const override;
};

}  // namespace qm
