// An orthographic camera: its object's position is the centre of the view,
// `orthographicSize` is half the view's height in world units. The first
// enabled camera of a world is the one the renderer uses.
#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/render/Color.h"

namespace qm {

class Camera : public Component {
 public:
  float orthographicSize = 5;
  Color backgroundColor = Color::FromBytes(24, 20, 37);

  // The main camera of the current world, or none.
  static Camera* Main();

  // Screen pixels per world unit at the given screen height.
  float PixelsPerUnit(int screenHeight) const;
  // Screen pixels (y down) of the last frame drawn, or 1280x720 before one.
  Vec2 WorldToScreenPoint(Vec3 world) const;
  Vec3 ScreenToWorldPoint(Vec2 screen) const;
  int pixelWidth() const { return pixelWidth_; }
  int pixelHeight() const { return pixelHeight_; }

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class Renderer;
  int pixelWidth_ = 1280, pixelHeight_ = 720;
};

}  // namespace qm
