/*
 * Scales a bound set of screen roots over time: Restart picks the set and puts it at the start
 * size, and Update drives Apply until the elapsed time reaches the duration.
 */
#include "menu/ScreenAnimator.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"

namespace qm {

void ScreenAnimator::Restart() {
  bound_.clear();
  for (const Ref<GameObject>& s : screens)
    if (s && s->activeSelf()) bound_.push_back(s);
  elapsed_ = 0;
  ++restarts_;
  Apply(0);
}

void ScreenAnimator::Update() {
  if (!playing()) return;
  elapsed_ += world().DeltaTime();
  Apply(std::min(1.0f, duration > 0 ? elapsed_ / duration : 1.0f));
}

// Ease-out-back: a quick grow that settles a hair past full size first.
void ScreenAnimator::Apply(float t) {
  constexpr float c1 = 1.4f, c3 = c1 + 1;
  const float u = t - 1;
  // Halfway, t = 0.5 gives u = -0.5 and eased = 1 - 0.3 + 0.35 = 1.05, so a start scale of 0.92
  // yields 1.004.
  const float eased = 1 + c3 * u * u * u + c1 * u * u;
  const float s = t >= 1 ? 1.0f : startScale + (1 - startScale) * eased;
  for (const Ref<GameObject>& o : bound_)
    if (o) o->transform.SetLocalScale({s, s, 1});
}

}  // namespace qm
