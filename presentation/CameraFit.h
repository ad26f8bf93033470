// Widens the camera's follow limits when the view is too narrow (or too
// short) to show an area, typically the map: a phone held upright sees a
// slice of the map, and limits made for a landscape view would keep its own
// character out of sight near the map's sides. The limits then reach until
// the view's edge meets the area's edge; a view that already shows the area
// keeps the limits the scene set. Never narrows them.
#pragma once

#include "platform/engine/World.h"

namespace qm {

class CameraFit : public Component {
 public:
  // The area that must be able to come into view; none until set.
  void SetArea(Vec2 min, Vec2 max);
  bool HasArea() const { return hasArea_; }

  // Limits for a view of this half size (world units), from the limits the
  // scene set.
  void LimitsFor(Vec2 halfView, Vec2& min, Vec2& max) const;

  void Start() override;
  // Before the follow step (an after-frame callback): the view's size is
  // the one of the last frame drawn, so a resized window is followed.
  void Update() override;

 private:
  Vec2 areaMin_{}, areaMax_{};
  bool hasArea_ = false;
  Vec2 sceneMin_{}, sceneMax_{};
};

}  // namespace qm
