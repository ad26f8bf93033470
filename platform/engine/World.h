// One running client: clock, scenes and objects, systems (physics, input,
// render, audio, network), random source, log, and the slots behind every
// class-wide `inst`. Several worlds may live in one process; exactly one is
// current while it steps, and `inst` resolves in the current world.
//
// World::Step(dt) runs one frame, in this order:
//   1. systems' BeginFrame (network delivery, input polling)
//   2. Start of components created since the last frame, then Update
//   3. fixed steps of 1/50 s from an accumulator: FixedUpdate, then the
//      systems' FixedStep (physics steps and dispatches its contacts)
//   4. LateUpdate, then the systems' AfterFrame
//   5. timers and routines whose wait is over
//   6. systems' Render, end-of-frame routines, removal of destroyed
//      objects, a requested scene load, systems' EndFrame (network flush)
// A component switched on or off during a loop of steps 2-4 counts at once
// for those the loop has not reached yet. Frames do not nest: a Step asked
// for from inside one is refused with an error line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Event.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/Random.h"
#include "platform/engine/Routine.h"

namespace qm {

class World;

// A per-world service with hooks into the frame. Lower order runs first.
class System {
 public:
  virtual ~System() = default;
  virtual int Order() const { return 0; }
  virtual void BeginFrame(World&) {}
  virtual void FixedStep(World&, float /*dt*/) {}
  virtual void AfterFrame(World&) {}
  virtual void Render(World&) {}
  virtual void EndFrame(World&) {}
};

using SceneBuilder = std::function<void(World&)>;
// Fills a fresh object (components, children) for a template path.
using TemplateFactory = std::function<void(GameObject&)>;

struct WorldConfig {
  std::string name = "main";
  std::uint64_t seed = 0;  // 0 draws a seed from entropy
  std::shared_ptr<LogSink> logSink;
};

struct RoutineEntry {
  enum class Wait { None, Seconds, Frame, EndOfFrame };
  World* world = nullptr;
  RoutineId id = 0;
  Routine::Handle handle;
  Component* owner = nullptr;
  std::weak_ptr<char> ownerToken;
  Wait wait = Wait::None;
  double wakeTime = 0;
  std::uint64_t frame = 0;  // frame in which the wait began
  bool dead = false;
};

class World {
 public:
  static constexpr float kFixedDeltaTime = 0.02f;

  explicit World(WorldConfig config = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The world that is stepping (or entered with a Scope), or none.
  static World* Current();
  class Scope {
   public:
    explicit Scope(World& w);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    World* prev_;
  };

  void Step(float dt);

  // The game clock: seconds since the world started.
  float Time() const { return static_cast<float>(time_); }
  double TimeExact() const { return time_; }
  // The frame time; inside a fixed step, the fixed step's length.
  float DeltaTime() const { return inFixedStep_ ? kFixedDeltaTime : deltaTime_; }
  std::uint64_t FrameCount() const { return frame_; }
  const std::string& Name() const { return name_; }

  // ---- objects
  GameObject* CreateObject(std::string name, GameObject* parent = nullptr);
  // Removes the object (and its children) at the end of this frame, or
  // after `delay` seconds.
  void Destroy(GameObject* obj, float delay = 0);
  void Destroy(Component* c);
  // Active objects only.
  GameObject* Find(std::string_view name) const;
  std::vector<GameObject*> FindAllWithTag(std::string_view tag) const;
  template <class T>
  T* FindComponent() const {
    for (auto& o : objects_)
      if (!o->removed_ && o->activeInHierarchy_)
        if (T* t = o->GetComponent<T>()) return t;
    return nullptr;
  }
  std::vector<GameObject*> RootObjects() const;
  std::size_t ObjectCount() const { return objects_.size(); }

  // While a Construction lives, components added are not awoken; when the
  // outermost one ends they get Awake and OnEnable in the order added, so
  // a component can find its siblings in Awake.
  class Construction {
   public:
    explicit Construction(World& w);
    ~Construction();
    Construction(const Construction&) = delete;
    Construction& operator=(const Construction&) = delete;

   private:
    World& w_;
  };

  // ---- templates
  void RegisterTemplate(std::string path, TemplateFactory factory);
  bool HasTemplate(std::string_view path) const;
  std::vector<std::string> TemplatePaths() const;
  // A copy of the template at a world position with a rotation, under an
  // optional parent. Unknown path: one error line, no object.
  GameObject* Instantiate(std::string_view path, Vec3 position = {}, float rotation = 0,
                          GameObject* parent = nullptr);

  // ---- scenes
  void RegisterScene(std::string name, SceneBuilder builder);
  bool HasScene(std::string_view name) const;
  // Takes effect at the end of the frame; onSceneLoadStarted fires now.
  void LoadScene(std::string_view name);
  const std::string& ActiveScene() const { return activeScene_; }
  bool SceneLoadPending() const { return !pendingScene_.empty(); }
  Event<const std::string&> onSceneLoadStarted;
  Event<const std::string&> onSceneLoaded;

  // ---- timers (run in step 5)
  TimerId After(float delay, std::function<void()> fn, const Lifetime* owner = nullptr);
  TimerId Every(float firstDelay, float period, std::function<void()> fn, const Lifetime* owner = nullptr);
  void Cancel(TimerId id);
  void CancelTimersOf(const Lifetime* owner);
  std::size_t PendingTimers() const;

  // ---- routines
  RoutineId StartRoutine(Component* owner, Routine r);
  void StopRoutine(RoutineId id);
  void StopRoutinesOf(const Component* owner);
  std::size_t RunningRoutines() const;

  // ---- services and systems: one of each type per world
  template <class T>
  T& AddService(std::unique_ptr<T> s) {
    T& ref = *s;
    if constexpr (std::is_base_of_v<System, T>) AddSystem(&ref);
    services_[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(s));
    return ref;
  }
  template <class T>
  T* GetService() const {
    auto it = services_.find(std::type_index(typeid(T)));
    return it == services_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // ---- single instances (the storage behind InstSlot)
  Component* Instance(std::type_index type) const;
  void SetInstance(std::type_index type, Component* c);

  Log& GetLog() { return log_; }
  Random& GetRandom() { return random_; }

 private:
  friend class GameObject;
  friend class Component;
  friend struct WaitSeconds;
  friend struct NextFrame;
  friend struct EndOfFrame;

  struct Timer {
    TimerId id;
    double due;
    float period;  // 0: one-shot
    std::function<void()> fn;
    bool owned;
    std::weak_ptr<char> owner;
    bool cancelled = false;
  };

  // A listed component's place in each lane, kept under its laneSlot_;
  // kNoPlace where it has no such callback.
  struct LanePlaces {
    static constexpr std::uint32_t kNoPlace = UINT32_MAX;
    std::uint32_t update = kNoPlace, fixed = kNoPlace, late = kNoPlace;
  };

  // The started components that have one of the per-frame callbacks, in
  // start order. An entry is the component's address with bit 0 set while
  // the component is not live, so the loop reads its list and never the
  // component to decide, and a change made during the loop holds for every
  // entry still to come. A removed component's entry becomes kGone; those
  // go at the end of the frame, and the places of the entries that move
  // are rewritten then, from `slots`: closing up reads no component.
  struct Lane {
    static constexpr std::uintptr_t kNotLive = 1;
    static constexpr std::uintptr_t kGone = kNotLive;
    std::vector<std::uintptr_t> entries;
    std::vector<std::uint32_t> slots;  // each entry's laneSlot_
    std::uint32_t Add(const Component* c, std::uint32_t slot);
    void Mark(std::uint32_t place, const Component* c, bool live);
    void Drop(std::uint32_t place, const Component* c);
    void Compact(std::vector<LanePlaces>& places, std::uint32_t LanePlaces::*place);
  };

  void AddSystem(System* s);
  void Register(Component* c);
  void Awaken(Component* c);
  void OnHierarchyChanged(GameObject* root, bool wasActive);
  void RemoveNow(const std::vector<GameObject*>& roots);
  void RemoveComponentNow(Component* c);
  // Gives a starting component its entries and their places.
  void List(Component* c);
  void Unlist(Component* c);
  // Sets a component's liveness and marks it in the lanes that list it.
  void SetLive(Component* c, bool live);
  template <void (Component::*Callback)()>
  static void RunLane(Lane& lane);
  void StartPending();
  void RunTimers();
  void ResumeRoutines(RoutineEntry::Wait kind);
  void SweepRoutines();
  void SweepRemoved();
  void RunSceneLoad();
  static void Suspend(Routine::Handle h, RoutineEntry::Wait wait, float seconds);

  std::string name_;
  Log log_;
  Random random_;
  double time_ = 0;
  float deltaTime_ = 0;
  double accumulator_ = 0;
  bool inFixedStep_ = false;
  bool stepping_ = false;
  std::uint64_t frame_ = 0;

  std::vector<std::unique_ptr<GameObject>> objects_;
  Lane update_, fixed_, late_;
  std::vector<LanePlaces> lanePlaces_;  // by laneSlot_
  std::vector<std::uint32_t> freeLaneSlots_;
  std::vector<Component*> pendingStart_;
  std::vector<Component*> pendingAwake_;
  std::vector<GameObject*> pendingRemove_;
  std::vector<Component*> pendingComponentRemove_;
  int constructionDepth_ = 0;
  bool compactComponents_ = false;

  std::map<std::string, TemplateFactory, std::less<>> templates_;
  std::map<std::string, SceneBuilder, std::less<>> scenes_;
  std::string activeScene_;
  std::string pendingScene_;

  std::vector<Timer> timers_;
  TimerId lastTimer_ = 0;
  std::vector<std::unique_ptr<RoutineEntry>> routines_;
  RoutineId lastRoutine_ = 0;

  std::vector<System*> systems_;  // indexed loops: a hook may add a system
  std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
  std::unordered_map<std::type_index, Ref<Component>> instances_;
};

// The current world, or the program stops with one line naming `what`
// needed it (step the world or enter it with World::Scope first).
World& RequireWorld(const char* what);
// Stops the program: a component of one world was made the instance while
// another world was current.
[[noreturn]] void WrongWorld(const char* type);

// The class-wide single instance of a scene-wide component, resolved in the
// current world. Declare as `static inline qm::InstSlot<GameManager> inst;`.
// An instance that has been removed reads as none. A component fills the
// slot of its own world, which must be the current one; reading or filling
// a slot with no world current stops the program with the reason: a slot
// that silently answered none, or filled another world's, would hide the
// fault in the code that asked.
template <class T>
class InstSlot {
 public:
  T* get() const {
    World& w = RequireWorld("reading an instance slot");
    return static_cast<T*>(w.Instance(std::type_index(typeid(T))));
  }
  operator T*() const { return get(); }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  InstSlot& operator=(T* p) {
    World& current = RequireWorld("filling an instance slot");
    if (p && &p->world() != &current) WrongWorld(typeid(T).name());
    current.SetInstance(std::type_index(typeid(T)), p);
    return *this;
  }
  InstSlot& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }
};

// Wall-clock frame times for the game loop: seconds since the last tick,
// clamped so a stall does not become one huge step.
class RealClock {
 public:
  RealClock();
  float Tick(float maxStep = 0.1f);

 private:
  std::int64_t last_;
};

}  // namespace qm
