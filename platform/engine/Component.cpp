#include "platform/engine/Component.h"

#include "platform/engine/ComponentPool.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"

namespace qm {

// The lane slot shares the flags' word; a wider one would push the fields
// of every small component into the next pool slot size.
static_assert(sizeof(void*) != 8 || sizeof(Component) == 32, "Component grew past 32 bytes");

void* Component::operator new(std::size_t size) { return ComponentPool::Shared().Allocate(size); }
// Over-aligned ones are rare; the heap honours their alignment.
void* Component::operator new(std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
void Component::operator delete(void* p, std::size_t size) { ComponentPool::Shared().Free(p, size); }
// Handed on without the size: clang declares the global sized forms only
// with -fsized-deallocation.
void Component::operator delete(void* p, std::size_t, std::align_val_t align) { ::operator delete(p, align); }

Transform& Component::transform() const { return owner_->transform; }
World& Component::world() const { return owner_->world(); }

bool Component::isActiveAndEnabled() const { return liveCached_; }

void Component::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  if (!awoken_ || removed_ || !owner_->activeInHierarchy()) return;
  world().SetLive(this, on);
  if (on) {
    OnEnable();
  } else {
    OnDisable();
  }
}

RoutineId Component::StartRoutine(Routine r) { return world().StartRoutine(this, std::move(r)); }
void Component::StopRoutine(RoutineId id) { world().StopRoutine(id); }
void Component::StopAllRoutines() { world().StopRoutinesOf(this); }

TimerId Component::Invoke(std::function<void()> fn, float delay) {
  return world().After(delay, std::move(fn), this);
}
TimerId Component::InvokeRepeating(std::function<void()> fn, float firstDelay, float period) {
  return world().Every(firstDelay, period, std::move(fn), this);
}
void Component::CancelInvoke(TimerId id) { world().Cancel(id); }
void Component::CancelAllInvokes() { world().CancelTimersOf(this); }

}  // namespace qm
