// Hover and press feedback for any interface control: it grows a little
// while hovered or just released on, shrinks back on leave and on press,
// and plays the hover and click sounds.
#pragma once

#include "platform/ui/PointerHandler.h"

namespace qm {

class UIButton : public PointerHandler {
 public:
  void OnEnable() override;
  void Start() override;
  void Update() override;

  void OnPointerEnter(const PointerEventData&) override;
  void OnPointerExit(const PointerEventData&) override;
  void OnPointerDown(const PointerEventData&) override;
  void OnPointerUp(const PointerEventData&) override;

  float targetScale() const { return targetScale_; }
  float defaultScale() const { return defaultScale_; }

 private:
  float scaleRate_ = 1.05f;
  float defaultScale_ = 0;
  float targetScale_ = 0;
};

}  // namespace qm
