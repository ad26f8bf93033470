// Fills a world rectangle behind the scene with horizontal bands of colour,
// top to bottom (one band: a plain fill): a sky's gradient, the ground under
// far mountains. Only the part on screen is drawn. A sprite stretched over
// such an area would be scaled whole, off-screen parts and all, every frame.
#pragma once

#include <vector>

#include "platform/engine/Math.h"
#include "platform/render/Color.h"
#include "platform/render/WorldDrawable.h"

namespace qm {

class BackdropFill : public WorldDrawable {
 public:
  // World units, y up; the object's position is not used.
  Vec2 min{}, max{};
  // From the top down, equal heights; opaque colours.
  std::vector<Color> bands;

  void Draw(const RenderView& view) override;
};

}  // namespace qm
