/*
 * Shakes an object by moving it towards random points around its resting place, one step per
 * frame, then puts it back. BeginShake and EndShake count the shakes running on each object, so
 * overlapping ones share one origin.
 */
#include "presentation/Shake.h"

namespace qm {

void Shake::Awake() {
  if (inst && inst.get() != this) {
    world().Destroy(&gameObject());
    return;
  }
  inst = this;
}

void Shake::ShakeObject(GameObject* obj, float duration, float amount, float intensity) {
  if (!obj) return;
  StartRoutine(ApplyShake(Ref<GameObject>(obj), duration, amount, intensity));
}

Routine Shake::ApplyShake(Ref<GameObject> obj, float duration, float amount, float intensity) {
  World& w = world();
  Vec3 origin = BeginShake(obj.Get());
  Vec3 target = origin;
  float rate = 1;
  float endTime = w.Time() + duration;
  for (;;) {
    GameObject* o = obj.Get();
    // The object is gone, so there is nothing to restore; the next BeginShake drops its entry.
    if (!o) co_return;
    if (w.Time() >= endTime) {
      o->transform.SetLocalPosition(origin);
      EndShake(o);
      co_return;
    }
    Vec3 pos = o->transform.localPosition();
    // A new point is drawn only once the last one is reached exactly.
    if (pos == target) {
      Vec2 p = w.GetRandom().InsideUnitCircle();
      target = origin + Vec3(p.x * amount * rate, p.y * amount * rate, 0);
    }
    // Shrinks by `duration` per second of shaking, as tuned.
    rate -= duration * w.DeltaTime();
    o->transform.SetLocalPosition(MoveTowards(pos, target, intensity * w.DeltaTime()));
    co_await NextFrame{};
  }
}

Vec3 Shake::BeginShake(GameObject* obj) {
  std::erase_if(resting_, [](const Resting& r) { return !r.obj; });
  for (Resting& r : resting_)
    if (r.obj.Get() == obj) {
      ++r.shakes;
      return r.position;
    }
  resting_.push_back({Ref<GameObject>(obj), obj->transform.localPosition(), 1});
  return resting_.back().position;
}

void Shake::EndShake(GameObject* obj) {
  for (auto it = resting_.begin(); it != resting_.end(); ++it)
    if (it->obj.Get() == obj) {
      // Dropping the entry with the last shake lets the next one record the resting place afresh.
      if (--it->shakes == 0) resting_.erase(it);
      return;
    }
}

}  // namespace qm
