/*
 * Each frame, moves the camera halfway to the world's follow target and clamps the result. The
 * target is kept in a world service, created when first asked for.
 */
#include "presentation/CameraController.h"

namespace qm {

namespace {
// Per-world storage for the class-wide target.
struct CameraTarget {
  Ref<GameObject> target;
};
}  // namespace

Ref<GameObject>& CameraController::player() { return player(RequireWorld("the camera's follow target")); }

Ref<GameObject>& CameraController::player(World& w) {
  CameraTarget* t = w.GetService<CameraTarget>();
  if (!t) t = &w.AddService(std::make_unique<CameraTarget>());
  return t->target;
}

void CameraController::LateUpdate() {
  GameObject* target = player(world()).Get();
  if (!target) return;
  Vec3 a = transform().position() + offset;
  Vec3 b = target->transform.position() + offset;
  // With no offset, a camera at x 0 and a still target at 8 goes to 4, 6, then 7.
  Vec3 p = a + (b - a) * 0.5f;
  if (p.x < min.x) {
    p.x = min.x;
  } else if (p.x > max.x) {
    p.x = max.x;
  }
  if (p.y < min.y) {
    p.y = min.y;
  } else if (p.y > max.y) {
    p.y = max.y;
  }
  transform().SetPosition(p);
}

}  // namespace qm
