/*
 * Turns elapsed time into a frame index of the current clip and copies that frame into the
 * object's SpriteRenderer through Apply. SetInteger picks clips and Update moves the clock; both
 * go through Bind first, because clip_ points into the controller and has to be refreshed when
 * another controller is swapped in.
 */
#include "platform/render/Animator.h"

#include <cmath>

#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/render/SpriteRenderer.h"

namespace qm {

bool Animator::Known(std::string_view name) const {
  // With no controller, every name counts as unknown, so code past this check can use the
  // controller without a null test.
  if (controller && name == controller->parameter) return true;
  if (unknownLogged_.insert(std::string(name)).second)
    world().GetLog().Error("The animator on '" + gameObject().name + "' has no parameter '" + std::string(name) + "'.");
  return false;
}

void Animator::Bind() {
  if (controller.get() == bound_) return;
  bound_ = controller.get();
  // A value set through SetInteger outlives a controller swap; otherwise the new controller's
  // default applies.
  if (!valueSet_ && controller) value_ = controller->defaultValue;
  clip_ = controller ? controller->ClipFor(value_) : nullptr;
  time_ = 0;
  frame_ = 0;
}

void Animator::Awake() {
  target_ = gameObject().GetComponent<SpriteRenderer>();
  Bind();
  Apply();
}

void Animator::OnEnable() { Apply(); }

void Animator::SetInteger(std::string_view name, int value) {
  if (!Known(name)) return;
  Bind();
  valueSet_ = true;
  // With no clip chosen yet, even an equal value goes on to the lookup below.
  if (value == value_ && clip_) return;
  value_ = value;
  if (const AnimationClip* c = controller->ClipFor(value)) {
    clip_ = c;
    time_ = 0;
    frame_ = 0;
    Apply();
  }
}

int Animator::GetInteger(std::string_view name) const {
  if (!controller || name != controller->parameter) return 0;
  return value_;
}

void Animator::Restart() {
  target_ = gameObject().GetComponent<SpriteRenderer>();
  bound_ = controller.get();
  valueSet_ = false;
  value_ = controller ? controller->defaultValue : 0;
  clip_ = controller ? controller->ClipFor(value_) : nullptr;
  time_ = 0;
  frame_ = 0;
  Apply();
}

const AnimationClip* Animator::CurrentClip() const { return clip_; }

void Animator::Update() {
  Bind();
  if (!clip_ || clip_->frames.empty() || clip_->fps <= 0) return;
  time_ += world().DeltaTime() * speed;
  const int n = static_cast<int>(clip_->frames.size());
  // With 4 looping frames at 8 fps and time_ at 0.6, floor(4.8) is 4 and wraps to frame 0; the
  // clock then drops by the 0.5 s length to 0.1.
  int f = static_cast<int>(std::floor(time_ * clip_->fps));
  if (clip_->loop) {
    f %= n;
    // Keep the clock small so float precision holds over a long match.
    if (time_ >= clip_->Length()) time_ = std::fmod(time_, clip_->Length());
  } else if (f >= n) {
    f = n - 1;
  }
  if (f != frame_) {
    frame_ = f;
    Apply();
  }
}

void Animator::Apply() {
  if (!target_ || !clip_ || clip_->frames.empty()) return;
  target_->sprite = clip_->frames[static_cast<std::size_t>(frame_) % clip_->frames.size()];
}

}  // namespace qm
