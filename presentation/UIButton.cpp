/*
 * Eases a button's scale towards a target set by pointer events: enlarged on hover and release,
 * default on press and exit. Start takes the default from the x scale.
 */
#include "presentation/UIButton.h"

#include "presentation/AudioManager.h"

namespace qm {

namespace {
void PlaySfx(bool click) {
  if (AudioManager* am = AudioManager::inst) am->Play(click ? am->buttonClick : am->buttonHover);
}
}  // namespace

void UIButton::OnEnable() {
  PointerHandler::OnEnable();
  // Zero means Start has not recorded a scale yet; otherwise this clears an enlarged target left
  // from before disabling.
  if (defaultScale_ != 0) targetScale_ = defaultScale_;
}

void UIButton::Start() {
  PointerHandler::Start();
  defaultScale_ = targetScale_ = transform().localScale().x;
}

void UIButton::Update() {
  PointerHandler::Update();
  if (transform().localScale().x == targetScale_) return;
  Vec3 target(targetScale_, targetScale_, targetScale_);
  // The step follows frame time, so the speed does not depend on frame rate.
  transform().SetLocalScale(MoveTowards(transform().localScale(), target, 2 * world().DeltaTime()));
}

void UIButton::OnPointerEnter(const PointerEventData&) {
  targetScale_ = defaultScale_ * scaleRate_;
  PlaySfx(false);
}

void UIButton::OnPointerExit(const PointerEventData&) { targetScale_ = defaultScale_; }

void UIButton::OnPointerDown(const PointerEventData&) {
  targetScale_ = defaultScale_;
  PlaySfx(true);
}

void UIButton::OnPointerUp(const PointerEventData&) {
  targetScale_ = defaultScale_ * scaleRate_;
  PlaySfx(false);
}

}  // namespace qm
