// Keeps the whole reference area of its canvas on screen whatever the
// screen's shape: it fits the width on screens narrower than the reference
// (phones in portrait) and the height on wider ones (landscape, desktop),
// so a menu column laid out for the reference never overflows.
#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Ref.h"

namespace qm {

class Canvas;

class CanvasFit : public Component {
 public:
  Ref<Canvas> canvas;

  // 0 (fit the width) or 1 (fit the height) for a screen of this size.
  static float MatchFor(float referenceWidth, float referenceHeight, int screenWidth, int screenHeight);

  void Awake() override;
  void Update() override;
};

}  // namespace qm
