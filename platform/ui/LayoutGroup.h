// The base of layout containers: they place their active children, in
// order, inside their own rectangle; each child keeps its sizeDelta as its
// size unless the container says otherwise. Children's anchors are ignored.
#pragma once

#include <vector>

#include "platform/engine/Math.h"
#include "platform/render/Painter.h"
#include "platform/ui/UIBehaviour.h"

namespace qm {

struct Padding {
  float left = 0, top = 0, right = 0, bottom = 0;
};

class LayoutGroup : public UIBehaviour {
 public:
  LayoutGroup() { raycastTarget = false; }
  Padding padding;
  // Where the block of children sits when it is smaller than the container.
  HAlign childAlignmentH = HAlign::Left;
  VAlign childAlignmentV = VAlign::Top;

  // Rectangles (canvas units) for children of the given sizes in `area`.
  virtual std::vector<RectF> Arrange(const RectF& area, const std::vector<Vec2>& sizes) const = 0;

 protected:
  RectF Inner(const RectF& area) const {
    return {area.x + padding.left, area.y + padding.top, area.w - padding.left - padding.right,
            area.h - padding.top - padding.bottom};
  }
  static float AlignOffset(float room, int align) { return align == 0 ? 0 : align == 1 ? room * 0.5f : room; }
};

}  // namespace qm
