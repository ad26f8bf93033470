// Frames an area, typically the map, so all of it is in view on any window:
// the camera's size is the largest at which the area fits between the
// screen's insets (the match interface's panels at the top and its touch
// controls at the bottom, which play must not run under), and the camera
// is held where the area sits centred between them. The follow step keeps
// running; its limits are this one place. A window of another shape or a
// change of insets is framed again in the next frame. Without an area the
// camera keeps the size and limits the scene set.
#pragma once

#include "platform/engine/World.h"

namespace qm {

class CameraFit : public Component {
 public:
  // The area that must be in view; none until set.
  void SetArea(Vec2 min, Vec2 max);
  bool HasArea() const { return hasArea_; }
  // Screen pixels at the top and at the bottom kept clear of play.
  void SetInsets(float topPixels, float bottomPixels);

  struct Framing {
    float halfHeight = 0;  // the camera's orthographic size
    Vec2 centre;           // where the camera rests
  };
  // How a screen of this many pixels frames the area.
  Framing FrameFor(int width, int height) const;

  // Before the follow step (an after-frame callback): the window's size is
  // the renderer's, so a resized or turned window is followed.
  void Update() override;

 private:
  Vec2 areaMin_{}, areaMax_{};
  bool hasArea_ = false;
  float top_ = 0, bottom_ = 0;
  bool framed_ = false;
  Framing last_;
};

}  // namespace qm
