// The base of interface components: they live on objects under a Canvas,
// draw themselves in screen space and may catch the pointer.
#pragma once

#include <cstdint>

#include "platform/engine/Component.h"
#include "platform/render/Painter.h"
#include "platform/render/RectF.h"

namespace qm {

class Canvas;
class RectTransform;

struct UIDrawContext {
  Painter& painter;
  RectF rect;          // this element, screen pixels
  Vec2 scale;          // screen pixels per canvas unit here
  float time;          // the world's clock, for blinking carets
};

class UIBehaviour : public Component {
 public:
  // Whether the pointer stops here (and goes to the nearest handler on this
  // object or above it). Images catch it; texts and layouts do not.
  bool raycastTarget = true;

  RectTransform* rectTransform();
  const RectF& screenRect();

  virtual void DrawUI(UIDrawContext&) {}
  virtual bool CatchesPointer() const { return raycastTarget; }

 private:
  RectTransform* rect_ = nullptr;
};

}  // namespace qm
