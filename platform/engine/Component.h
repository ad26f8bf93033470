// The base of every behaviour attached to a scene object. The world calls
// the callbacks in the order of the frame (see World.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

#include "platform/engine/Ref.h"
#include "platform/engine/Routine.h"

namespace qm {

class GameObject;
class Transform;
class World;
struct Collision;  // platform/physics
class Collider;    // platform/physics

using TimerId = std::uint64_t;

class Component : public Lifetime {
 public:
  Component() = default;
  ~Component() override = default;

  // Components come from the ComponentPool (over-aligned ones from the
  // heap), so the frame loop walks them side by side in memory.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, std::align_val_t align);
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void* p, std::size_t size);
  static void operator delete(void* p, std::size_t size, std::align_val_t align);
  static void operator delete(void*, void*) noexcept {}

  GameObject& gameObject() const { return *owner_; }
  Transform& transform() const;
  World& world() const;

  bool enabled() const { return enabled_; }
  void SetEnabled(bool on);
  // Enabled, on an object active in the hierarchy, and not removed.
  bool isActiveAndEnabled() const;

  // Callbacks. Awake: once, when the object is first active. Start: once,
  // before the first Update, at the start of the next frame's updates.
  virtual void Awake() {}
  virtual void Start() {}
  virtual void OnEnable() {}
  virtual void OnDisable() {}
  virtual void Update() {}
  virtual void FixedUpdate() {}
  virtual void LateUpdate() {}
  virtual void OnDestroy() {}
  // Delivered after each physics step, never from inside the solver.
  virtual void OnCollisionEnter(const Collision&) {}
  virtual void OnCollisionExit(const Collision&) {}
  virtual void OnTriggerEnter(Collider&) {}

  // Runs the routine at once up to its first wait.
  RoutineId StartRoutine(Routine r);
  void StopRoutine(RoutineId id);
  void StopAllRoutines();

  // Timers stop when this component is removed.
  TimerId Invoke(std::function<void()> fn, float delay);
  TimerId InvokeRepeating(std::function<void()> fn, float firstDelay, float period);
  void CancelInvoke(TimerId id);
  void CancelAllInvokes();

 private:
  friend class GameObject;
  friend class World;
  GameObject* owner_ = nullptr;
  // Bits, so a small component fits a smaller slot and the frame loop
  // reads fewer cache lines.
  bool enabled_ : 1 = true;
  bool awoken_ : 1 = false;
  bool removed_ : 1 = false;     // Destroy requested or done
  bool liveCached_ : 1 = false;  // awoken, enabled and active in the hierarchy
  bool deferred_ : 1 = false;    // added inside a Construction, not yet awoken
  // Which per-frame callbacks the concrete class overrides; only those are
  // called, so a component pays for no callback it does not have.
  bool hasUpdate_ : 1 = true;
  bool hasFixedUpdate_ : 1 = true;
  bool hasLateUpdate_ : 1 = true;
  // Where the world keeps this started component's places in its callback
  // lists, so switching it on or off goes straight to its entries. It
  // shares the flags' word: a small component keeps its small slot.
  static constexpr std::uint32_t kNoLaneSlot = (1u << 23) - 1;
  std::uint32_t laneSlot_ : 23 = kNoLaneSlot;
};

}  // namespace qm
