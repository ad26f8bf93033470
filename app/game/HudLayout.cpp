#include "app/game/HudLayout.h"

#include <algorithm>

#include "match/PlayerManager.h"
#include "platform/input/Input.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UIBehaviour.h"
#include "platform/ui/UIText.h"
#include "player/MobileButton.h"
#include "player/Player.h"
#include "player/PlayerInput.h"
#include "presentation/CameraFit.h"

namespace qm {

namespace {
bool Wide(float canvasWidth) { return canvasWidth >= HudLayout::kWideWidth; }

// The canvas's width as last laid out; before its first layout, the one it
// will have on the renderer's screen (none: the reference shape).
float CanvasWidth(const Canvas& c) {
  if (c.size().x > 0) return c.size().x;
  const Renderer* r = Renderer::Get();
  if (!r || r->Width() <= 0 || r->Height() <= 0) return c.referenceResolution.x;
  return static_cast<float>(r->Width()) / c.ScaleFor(r->Width(), r->Height());
}

float CanvasScale(const Canvas& c) {
  if (c.size().x > 0) return c.scaleFactor();
  const Renderer* r = Renderer::Get();
  return r ? c.ScaleFor(r->Width(), r->Height()) : 1.0f;
}

// A gap between the HUD and play.
constexpr float kBandGap = 6;
}  // namespace

void HudLayout::PanelPlace(int id, float canvasWidth, Vec2& anchor, Vec2& position) {
  const float step = kPanelSize.x + kMargin;
  // The right-hand panels leave the top-right corner to the quit control.
  const float quitRoom = kQuitSize + kMargin;
  if (Wide(canvasWidth)) {
    // 0 and 1 top-left, 2 and 3 top-right, the outer ones at the corners
    const bool left = id < 2;
    const bool outer = id == 0 || id == 3;
    anchor = left ? Vec2{0, 0} : Vec2{1, 0};
    const float x = kMargin + (outer ? 0 : step) + (left ? 0 : quitRoom);
    position = {left ? x : -x, kMargin};
    return;
  }
  // two a row, even ids on the left
  const bool left = id % 2 == 0;
  anchor = left ? Vec2{0, 0} : Vec2{1, 0};
  position = {left ? kMargin : -(kMargin + quitRoom), kMargin + static_cast<float>(id / 2) * (kPanelSize.y + kMargin)};
}

float HudLayout::TopBand() const {
  float band = 0;
  auto below = [&band](const GameObject* o) {
    if (!o || !o->activeInHierarchy()) return;
    const RectTransform* rt = o->GetComponent<RectTransform>();
    if (rt) band = std::max(band, rt->anchoredPosition.y + rt->sizeDelta.y);
  };
  for (const Ref<GameObject>& p : panels) below(p.Get());
  below(quit.Get());
  // Also while it is empty: the view does not jump when a timed match's
  // seconds appear.
  below(header.Get());
  return band > 0 ? band + kBandGap : 0;
}

float HudLayout::BottomBand() const { return touchShown_ ? kTouchSize + kTouchMargin + kBandGap : 0; }

void HudLayout::Start() {
  ShowTouch(touchFromStart);
  Update();
}

void HudLayout::Update() {
  Canvas* c = canvas.Get();
  if (!c) return;
  FollowInputKind();
  // Once the player has switched, sideways input follows the controls in
  // use, also for a character that comes after the switch; until then it
  // is the character template's.
  if (PlayerManager* pm = PlayerManager::inst; switched_ && pm && pm->myplayer)
    if (Player* p = pm->myplayer->player.Get(); p && p->input) p->input->enableMobileControls = touchShown_;
  const float width = CanvasWidth(*c);
  if (width > 0 && width != arrangedFor_) Arrange(width);
  FitCenterLine();
  const float top = TopBand();
  if (GameObject* feed = killFeed.Get()) {
    RectTransform* rt = RectTransform::Of(*feed);
    rt->anchoredPosition = {rt->anchoredPosition.x, top};
  }
  if (CameraFit* fit = cameraFit.Get()) {
    const float scale = CanvasScale(*c);
    fit->SetInsets(top * scale, BottomBand() * scale);
  }
}

void HudLayout::Arrange(float canvasWidth) {
  arrangedFor_ = canvasWidth;
  for (std::size_t i = 0; i < panels.size(); ++i) {
    GameObject* p = panels[i].Get();
    if (!p) continue;
    Vec2 anchor, position;
    PanelPlace(static_cast<int>(i), canvasWidth, anchor, position);
    RectTransform::Of(*p)->Anchor(anchor, position, kPanelSize);
  }
  const bool wide = Wide(canvasWidth);
  if (GameObject* h = header.Get()) {
    const float rows = wide ? 0 : 2;
    RectTransform* rt = RectTransform::Of(*h);
    rt->Anchor({0.5f, 0}, {0, 14 + rows * (kPanelSize.y + kMargin)}, rt->sizeDelta);
  }
  if (UIText* t = center.Get()) {
    RectTransform* rt = RectTransform::Of(t->gameObject());
    rt->sizeDelta = {std::min(kCenterWidth, canvasWidth - 2 * kMargin), rt->sizeDelta.y};
    fittedText_.clear();
  }
}

void HudLayout::FitCenterLine() {
  UIText* t = center.Get();
  Renderer* r = Renderer::Get();
  if (!t || !r || t->text == fittedText_) return;
  fittedText_ = t->text;
  // Text does not clip: a long name's "<name> Wins" would run off the screen.
  const float box = RectTransform::Of(t->gameObject())->sizeDelta.x;
  const float wide = r->GetPainter().MeasureText(t->text, kCenterFont, t->fontStyle == FontStyle::Bold).x + 2 * t->outline;
  const float scale = wide > box ? box / wide : 1.0f;
  t->fontSize = std::max(kSmallestCenterFont, static_cast<int>(static_cast<float>(kCenterFont) * scale));
}

// A finger on the screen brings the touch controls; a key sends them away.
void HudLayout::FollowInputKind() {
  const Input* in = world().GetService<Input>();
  if (!in) return;
  bool touched = false;
  for (const PointerEvent& e : in->PointerEvents())
    touched = touched || (e.kind == PointerEvent::Kind::Down && e.id != kMousePointerId);
  if (touched && !touchShown_) {
    switched_ = true;
    ShowTouch(true);
  } else if (in->AnyKeyDown() && touchShown_) {
    switched_ = true;
    ShowTouch(false);
  }
}

// Hidden, the controls are neither drawn nor pressed, but stay active: they
// keep their binding to the local character and their place in the frame
// (their per-frame work comes before the movement reads it).
void HudLayout::ShowTouch(bool on) {
  touchShown_ = on;
  GameObject* group = touchControls.Get();
  if (!group) return;
  for (UIBehaviour* b : group->GetComponentsInChildren<UIBehaviour>(true)) b->SetEnabled(on);
  if (on) return;
  for (MobileButton* b : group->GetComponentsInChildren<MobileButton>(true))
    if (b->buttonDown) b->OnButtonUp();
}

}  // namespace qm
