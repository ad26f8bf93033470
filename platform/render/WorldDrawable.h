// The base of components drawn in world space (sprites, particle effects).
// They join the world's Renderer while enabled; in a world without one
// they are inert, so headless worlds pay nothing for them.
#pragma once

#include "platform/engine/Component.h"
#include "platform/render/RenderView.h"

namespace qm {

class Renderer;

class WorldDrawable : public Component {
 public:
  // Lower draws first; equal orders draw in the order they were enabled.
  int sortingOrder = 0;

  virtual void Draw(const RenderView& view) = 0;

  // Subclasses that override these call them.
  void OnEnable() override;
  void OnDisable() override;

 protected:
  // The renderer drawing this, or null (no renderer, or disabled).
  Renderer* renderer() const { return renderer_; }

 private:
  friend class Renderer;
  Renderer* renderer_ = nullptr;
};

}  // namespace qm
