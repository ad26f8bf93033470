// Arranges the match HUD for the canvas's shape: on a wide canvas two
// panels top-left and two top-right with the header between them; on one
// too narrow for that (a phone held upright) two rows of two panels with
// the header under them. The quit control keeps the top-right corner in
// both. The centre line (countdown, winner) shrinks to fit across the
// screen, whatever the winner's name. Follows the canvas as a window turns
// or is resized.
//
// It also keeps play out from under the HUD: the camera frames the map
// between the shown panels at the top and the touch controls at the bottom
// (CameraFit's insets). The touch controls come on when the screen is
// touched and go again on keyboard input.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/World.h"

namespace qm {

class Canvas;
class CameraFit;
class UIText;

class HudLayout : public Component {
 public:
  static constexpr Vec2 kPanelSize{232, 110};
  static constexpr float kMargin = 12;
  static constexpr float kHeaderWidth = 150;
  static constexpr float kQuitSize = 64;
  static constexpr float kCenterWidth = 900;
  static constexpr int kCenterFont = 96;
  static constexpr int kSmallestCenterFont = 24;
  // The touch controls' size and their distance from the screen's edges.
  static constexpr float kTouchSize = 112;
  static constexpr float kTouchMargin = 24;

  // Canvas units a row of four panels, the header and the quit control need.
  static constexpr float kWideWidth = 4 * kPanelSize.x + 8 * kMargin + kHeaderWidth + kQuitSize;

  Ref<Canvas> canvas;
  std::vector<Ref<GameObject>> panels;  // by player id
  Ref<GameObject> header;
  Ref<UIText> center;
  Ref<GameObject> quit;
  Ref<GameObject> killFeed;   // placed just under the HUD's top band
  Ref<GameObject> touchControls;
  Ref<CameraFit> cameraFit;
  // Shown from the start (--touch) rather than at the first touch.
  bool touchFromStart = false;

  // Where panel `id` sits (anchor and position) on a canvas this wide.
  static void PanelPlace(int id, float canvasWidth, Vec2& anchor, Vec2& position);

  // The HUD's top band (shown panels, quit control, header)
  // and the touch controls' band, in canvas units from the top and bottom.
  float TopBand() const;
  float BottomBand() const;
  bool TouchShown() const { return touchShown_; }

  void Start() override;
  void Update() override;

 private:
  void Arrange(float canvasWidth);
  // The centre line's size, so its text fits the box (when drawn).
  void FitCenterLine();
  void FollowInputKind();
  void ShowTouch(bool on);
  float arrangedFor_ = -1;
  std::string fittedText_;
  bool touchShown_ = false;
  bool switched_ = false;  // by a touch or a key, not from the start
};

}  // namespace qm
