// An image in screen space: a sprite (or, without one, a plain rectangle)
// tinted by `color`. Simple stretches it over the rectangle, Sliced keeps
// the picture's border crisp (panels), Filled shows `fillAmount` of it
// (cooldown overlays): horizontal from the left or right, vertical from
// the bottom or top, or radial clockwise from twelve o'clock.
#pragma once

#include "platform/render/Color.h"
#include "platform/render/Sprite.h"
#include "platform/ui/UIBehaviour.h"

namespace qm {

class UIImage : public UIBehaviour {
 public:
  enum class Type { Simple, Sliced, Filled };
  enum class FillMethod { Horizontal, Vertical, Radial };
  // Horizontal: Left or Right. Vertical: Bottom or Top.
  enum class FillOrigin { Left = 0, Bottom = 0, Right = 1, Top = 1 };

  UIImage() = default;
  explicit UIImage(Sprite s, Color tint = Color::White()) : sprite(std::move(s)), color(tint) {}

  Sprite sprite;
  Color color = Color::White();
  Type type = Type::Simple;
  FillMethod fillMethod = FillMethod::Vertical;
  FillOrigin fillOrigin = FillOrigin::Bottom;
  float fillAmount = 1;  // 0..1
  // Keeps the picture's shape inside the rectangle (icons).
  bool preserveAspect = false;
  // Sliced: canvas units per picture pixel of the border.
  float borderScale = 4;
  // Set by a Button on the same object for its pressed / disabled look.
  Color stateTint = Color::White();

  void DrawUI(UIDrawContext& ctx) override;
};

}  // namespace qm
