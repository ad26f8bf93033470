/*
 * Turns pointer events into hover and press flags, passes them on as events, and tints the image
 * from the flags in LateUpdate. Click is the one gate for onClick, shared by pointers and code.
 */
#include "platform/ui/Button.h"

#include "platform/engine/GameObject.h"
#include "platform/ui/UIImage.h"

namespace qm {

void Button::Awake() { image_ = gameObject().GetComponent<UIImage>(); }

bool Button::Click() {
  if (!interactable || !isActiveAndEnabled()) return false;
  onClick.Invoke();
  return true;
}

// The tint follows `interactable` even when code flips it between events.
void Button::LateUpdate() {
  if (!image_) return;
  // Disabled outranks pressed, and pressed outranks hovered. A press lasts until release or
  // disabling, even if the pointer has left.
  if (!interactable) {
    image_->stateTint = disabledColor;
  } else if (pressed_) {
    image_->stateTint = pressedColor;
  } else if (hovered_) {
    image_->stateTint = highlightedColor;
  } else {
    image_->stateTint = normalColor;
  }
}

void Button::OnDisable() {
  // A button disabled mid-press would otherwise come back still looking pressed.
  hovered_ = pressed_ = false;
  LateUpdate();
}

void Button::OnPointerEnter(const PointerEventData&) {
  hovered_ = true;
  onPointerEnter.Invoke();
}

void Button::OnPointerExit(const PointerEventData&) {
  hovered_ = false;
  onPointerExit.Invoke();
}

void Button::OnPointerDown(const PointerEventData&) {
  pressed_ = true;
  onPointerDown.Invoke();
}

void Button::OnPointerUp(const PointerEventData&) {
  pressed_ = false;
  onPointerUp.Invoke();
}

void Button::OnPointerClick(const PointerEventData&) { Click(); }

}  // namespace qm
