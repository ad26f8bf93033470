// A horizontal slider over minValue..maxValue (0..1 by default). Pressing
// or dragging on it moves the value to the pointer; onValueChanged runs
// with the new value whenever it changes, from the pointer or from code.
// Draws a track, the filled part up to the value, and a handle.
#pragma once

#include "platform/engine/Event.h"
#include "platform/render/Color.h"
#include "platform/render/Sprite.h"
#include "platform/ui/PointerHandler.h"

namespace qm {

class Slider : public PointerHandler {
 public:
  bool interactable = true;
  float minValue = 0;
  float maxValue = 1;
  bool wholeNumbers = false;
  Event<float> onValueChanged;

  Color trackColor = Color::FromBytes(40, 30, 60);
  Color fillColor = Color::FromBytes(240, 180, 60);
  Color handleColor = Color::FromBytes(250, 240, 220);
  // Optional pictures; without them the parts are plain rectangles.
  Sprite trackSprite;   // nine-sliced
  Sprite handleSprite;
  float trackHeight = 12;  // canvas units
  float handleSize = 28;   // canvas units
  float borderScale = 3;   // canvas units per picture pixel of the track's border

  float value() const { return value_; }
  float normalizedValue() const;
  void SetValue(float v);
  void SetValueWithoutNotify(float v);

  void OnPointerDown(const PointerEventData& e) override;
  void OnDrag(const PointerEventData& e) override;
  void DrawUI(UIDrawContext& ctx) override;

 private:
  float Clamp(float v) const;
  void MoveTo(Vec2 screen);

  float value_ = 0;
};

}  // namespace qm
