// Arranges the match HUD's status panels for the canvas's shape: on a wide
// canvas two panels top-left and two top-right with the header between
// them; on one too narrow for that (a phone held upright) two rows of two
// panels with the header under them. The centre line (countdown, winner)
// shrinks to fit across the screen, whatever the winner's name.
// Follows the canvas as a window turns or is resized.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/World.h"

namespace qm {

class Canvas;
class UIText;

class HudLayout : public Component {
 public:
  static constexpr Vec2 kPanelSize{232, 84};
  static constexpr float kMargin = 12;
  static constexpr float kHeaderWidth = 220;
  static constexpr float kCenterWidth = 900;
  static constexpr int kCenterFont = 96;
  static constexpr int kSmallestCenterFont = 24;

  // Canvas units a row of four panels and the header needs.
  static constexpr float kWideWidth = 4 * kPanelSize.x + 7 * kMargin + kHeaderWidth;

  Ref<Canvas> canvas;
  std::vector<Ref<GameObject>> panels;  // by player id
  Ref<GameObject> header;
  Ref<UIText> center;

  // Where panel `id` sits (anchor and position) on a canvas this wide.
  static void PanelPlace(int id, float canvasWidth, Vec2& anchor, Vec2& position);

  void Start() override;
  void Update() override;

 private:
  void Arrange(float canvasWidth);
  // The centre line's size, so its text fits the box (when drawn).
  void FitCenterLine();
  float arrangedFor_ = -1;
  std::string fittedText_;
};

}  // namespace qm
