// The screen-change animation: the screen roots that are active when it is
// restarted grow from a little smaller to their full size, easing out with
// a slight overshoot. Restart re-binds to whichever roots are active now.
#pragma once

#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Ref.h"

namespace qm {

class GameObject;

class ScreenAnimator : public Component {
 public:
  // Candidates; only the active ones are animated.
  std::vector<Ref<GameObject>> screens;
  float duration = 0.22f;
  float startScale = 0.92f;

  void Restart();
  void Update() override;

  int restarts() const { return restarts_; }
  float elapsed() const { return elapsed_; }
  bool playing() const { return elapsed_ < duration; }
  const std::vector<Ref<GameObject>>& bound() const { return bound_; }

 private:
  void Apply(float t);

  std::vector<Ref<GameObject>> bound_;
  float elapsed_ = 1e9f;
  int restarts_ = 0;
};

}  // namespace qm
