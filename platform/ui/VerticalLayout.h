// Stacks its children top to bottom with `spacing` between them.
#pragma once

#include "platform/ui/LayoutGroup.h"

namespace qm {

class VerticalLayout : public LayoutGroup {
 public:
  float spacing = 0;
  // Children take the container's inner width instead of their own.
  bool controlChildWidth = false;

  std::vector<RectF> Arrange(const RectF& area, const std::vector<Vec2>& sizes) const override;
};

}  // namespace qm
