// A clickable control. A click is a press and a release over the button
// by the same pointer; it runs `onClick` only while the button is
// interactable (Click() does the same from code, for bots and tests).
// The pointer events are raised either way, so feedback components can
// follow the pointer. Its UIImage (if any) is tinted by state.
#pragma once

#include "platform/engine/Event.h"
#include "platform/render/Color.h"
#include "platform/ui/PointerHandler.h"

namespace qm {

class UIImage;

class Button : public PointerHandler {
 public:
  bool interactable = true;
  Event<> onClick;
  Event<> onPointerEnter;
  Event<> onPointerExit;
  Event<> onPointerDown;
  Event<> onPointerUp;

  Color normalColor = Color::White();
  Color highlightedColor = Color(0.92f, 0.92f, 0.92f, 1);
  Color pressedColor = Color(0.75f, 0.75f, 0.75f, 1);
  Color disabledColor = Color(0.6f, 0.6f, 0.6f, 0.6f);

  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  // Runs onClick when interactable; returns whether it ran.
  bool Click();

  void Awake() override;
  void LateUpdate() override;
  void OnDisable() override;
  void OnPointerEnter(const PointerEventData&) override;
  void OnPointerExit(const PointerEventData&) override;
  void OnPointerDown(const PointerEventData&) override;
  void OnPointerUp(const PointerEventData&) override;
  void OnPointerClick(const PointerEventData&) override;

 private:
  UIImage* image_ = nullptr;
  bool hovered_ = false;
  bool pressed_ = false;
};

}  // namespace qm
