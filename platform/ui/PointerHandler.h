// Components that react to the pointer (mouse or touch alike) over their
// object: the canvas sends enter, exit, down, up, click (up over the same
// object that got the down) and drag (moves while held). Every handler on
// the hit object gets them, interactable or not; controls decide what a
// disabled state means for them.
#pragma once

#include <cstdint>

#include "platform/engine/Math.h"
#include "platform/ui/UIBehaviour.h"

namespace qm {

class Input;

struct PointerEventData {
  std::int64_t pointerId = -1;  // -1: the mouse
  Vec2 position;                // screen pixels
};

class PointerHandler : public UIBehaviour {
 public:
  virtual void OnPointerEnter(const PointerEventData&) {}
  virtual void OnPointerExit(const PointerEventData&) {}
  virtual void OnPointerDown(const PointerEventData&) {}
  virtual void OnPointerUp(const PointerEventData&) {}
  virtual void OnPointerClick(const PointerEventData&) {}
  virtual void OnDrag(const PointerEventData&) {}
  // Keyboard focus moved here (a press on it) or away (a press elsewhere).
  virtual bool Focusable() const { return false; }
  virtual void OnFocus() {}
  virtual void OnBlur() {}
  // Once a frame while focused, after the pointer events: keys and text.
  virtual void OnKeyboard(Input&) {}
};

}  // namespace qm
