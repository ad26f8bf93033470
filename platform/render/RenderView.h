// What a world-space drawable needs to draw itself: the painter and the
// camera's mapping from world units (y up) to screen pixels (y down).
#pragma once

#include "platform/engine/Math.h"
#include "platform/render/Painter.h"

namespace qm {

struct RenderView {
  Painter& painter;
  Vec2 cameraPosition;
  float pixelsPerUnit;  // screen pixels per world unit
  int width, height;    // screen pixels

  Vec2 WorldToScreen(Vec2 w) const {
    return {(w.x - cameraPosition.x) * pixelsPerUnit + width * 0.5f,
            height * 0.5f - (w.y - cameraPosition.y) * pixelsPerUnit};
  }
  // A screen rectangle grown by `margin` pixels, for culling.
  bool Visible(const RectF& r, float margin = 0) const {
    return r.Right() >= -margin && r.x <= width + margin && r.Bottom() >= -margin && r.y <= height + margin;
  }
};

}  // namespace qm
