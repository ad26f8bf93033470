/*
 * Moves an object by direction, speed and frame time, and returns it to its start on a repeating
 * timer.
 */
#include "presentation/BackgroundObjectMover.h"

namespace qm {

void BackgroundObjectMover::Start() {
  startPosition_ = transform().position();
  // Without a positive interval no timer starts, and the object drifts on unreset.
  if (resetTime <= 0) {
    world().GetLog().Error("BackgroundObjectMover on '" + gameObject().name + "' needs a resetTime above 0.");
    return;
  }
  InvokeRepeating([this] { ResetObject(); }, 0, resetTime);
}

void BackgroundObjectMover::Update() {
  transform().SetPosition(transform().position() + dir * speed * world().DeltaTime());
}

void BackgroundObjectMover::ResetObject() { transform().SetPosition(startPosition_); }

}  // namespace qm
