// A text label in screen space: the text (lines split at '\n'), its
// colour, normal or bold, its size in canvas units, and where it sits in
// the rectangle. An outline keeps it readable over busy scenery.
#pragma once

#include <string>

#include "platform/render/Color.h"
#include "platform/render/Painter.h"
#include "platform/ui/UIBehaviour.h"

namespace qm {

enum class FontStyle { Normal, Bold };

class UIText : public UIBehaviour {
 public:
  UIText() { raycastTarget = false; }
  explicit UIText(std::string t, int size = 24, Color c = Color::White()) : UIText() {
    text = std::move(t);
    fontSize = size;
    color = c;
  }

  std::string text;
  Color color = Color::White();
  FontStyle fontStyle = FontStyle::Normal;
  int fontSize = 24;  // canvas units
  HAlign alignment = HAlign::Left;
  VAlign verticalAlignment = VAlign::Middle;
  float outline = 0;  // canvas units; 0 for none
  Color outlineColor = Color::Black();
  // A text too long or too tall for its rectangle is drawn smaller, down to
  // smallestFontSize, rather than running out of it (a long name, a
  // narrow phone).
  bool shrinkToFit = true;
  int smallestFontSize = 8;  // canvas units

  // The style this label draws with at a given screen scale.
  TextStyle StyleAt(float scale) const;
  void DrawUI(UIDrawContext& ctx) override;
  // Where the last frame drew the text (outline included), in screen
  // pixels; empty before a draw or when there was nothing to draw.
  const RectF& drawnRect() const { return drawn_; }

 private:
  RectF drawn_;
  // The last fit, so an unchanged label is not measured every frame.
  std::string fitText_;
  int fitFrom_ = 0, fitSize_ = 0;
  bool fitBold_ = false, fitShrinks_ = false;
  Vec2 fitBox_;
  Vec2 fitMeasure_;
};

}  // namespace qm
