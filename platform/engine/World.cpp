/*
 * Owns a world's game objects and drives their callbacks, timers, coroutines and scene changes.
 * Step is the centre: it starts pending components, walks the Update, FixedUpdate and LateUpdate
 * lanes, runs timers and routines, renders, and then removes destroyed objects and loads a
 * requested scene. Destroy marks and queues, so pointers stay valid until that sweep. A lane holds
 * component addresses whose lowest bit means not live, and gaps in it are closed at the end of the
 * frame. Step, Instantiate and StartRoutine enter a Scope so that the code they call finds this
 * world as current.
 */
#include "platform/engine/World.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace qm {

namespace {
// One per thread, so worlds stepped on different threads do not replace each other as current.
thread_local World* gCurrent = nullptr;
constexpr int kMaxFixedStepsPerFrame = 12;
// Delays are floats; a due time within 10 µs of the clock counts as reached.
constexpr double kTimeEpsilon = 1e-5;
constexpr int kMaxTimerRunsPerFrame = 10000;

// A component's address is aligned, which leaves its lowest bit zero and free to carry the
// kNotLive mark.
std::uintptr_t Entry(const qm::Component* c) { return reinterpret_cast<std::uintptr_t>(c); }

// "units/archer" gives "archer"; a path without a slash is returned whole.
std::string LeafName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}
}  // namespace

// A seed of 0 means "seed from entropy", so 0 itself cannot be used to get a repeatable world.
World::World(WorldConfig config)
    : name_(config.name), log_(config.name, config.logSink), random_(config.seed ? Random(config.seed) : Random()) {}

World::~World() {
  // OnDisable and OnDestroy run during the teardown and may ask for the current world.
  Scope scope(*this);
  std::vector<GameObject*> roots = RootObjects();
  RemoveNow(roots);
  // StartRoutine took the handles over from their Routine objects, so the coroutine frames and the
  // locals in them are freed here or not at all.
  for (auto& e : routines_)
    if (e->handle) e->handle.destroy();
  routines_.clear();
  timers_.clear();
  systems_.clear();
  services_.clear();
}

World* World::Current() { return gCurrent; }

World& RequireWorld(const char* what) {
  if (World* w = World::Current()) return *w;
  std::fprintf(stderr, "fatal: %s with no current world: step the world or enter it with World::Scope first\n", what);
  std::abort();
}

void WrongWorld(const char* type) {
  std::fprintf(stderr, "fatal: an instance of %s was set from another world than its own: set it while its own world is current\n",
               type);
  std::abort();
}

// Scopes nest: each one puts back the world that was current before it, so a call into another
// world returns to the caller's own.
World::Scope::Scope(World& w) : prev_(gCurrent) { gCurrent = &w; }
World::Scope::~Scope() { gCurrent = prev_; }

// ---------------------------------------------------------------- frame

namespace {
// On a 64-byte boundary of its own, so the loop never straddles two lines
// of code (why: docs/PERFORMANCE.md, "Engine frame").
template <void (Component::*Callback)()>
[[gnu::noinline, gnu::aligned(64)]] void Walk(const std::uintptr_t* p, const std::uintptr_t* end) {
  for (; p != end; ++p) {
    // Read at each turn, so a component that an earlier callback of this same walk disabled is
    // already skipped.
    if (*p & 1) continue;  // not live
    (reinterpret_cast<Component*>(*p)->*Callback)();
  }
}
}  // namespace

template <void (Component::*Callback)()>
void World::RunLane(Lane& lane) {
  // Walk tests the bit as a literal 1; this keeps the two from drifting apart.
  static_assert(Lane::kNotLive == 1);
  // Components start before the loops and go after them (and Step does not
  // nest), so while a loop runs its entries are only marked, never added or
  // moved: the bounds are read once. Reading them from the vector after
  // every call cost more than the rest of the loop.
  const std::uintptr_t* const begin = lane.entries.data();
  const std::uintptr_t* const end = begin + lane.entries.size();
  Walk<Callback>(begin, end);
  assert(lane.entries.data() == begin && lane.entries.size() == std::size_t(end - begin));
}

// Returns the entry's index, which the caller stores in LanePlaces so that Mark and Drop need no
// search. The two vectors grow together: slots[i] names the LanePlaces record that belongs to
// entries[i], and Compact uses it to write a new index back.
std::uint32_t World::Lane::Add(const Component* c, std::uint32_t slot) {
  const auto place = static_cast<std::uint32_t>(entries.size());
  entries.push_back(c->liveCached_ ? Entry(c) : Entry(c) | kNotLive);
  slots.push_back(slot);
  return place;
}

void World::Lane::Mark(std::uint32_t place, const Component* c, bool live) {
  if (place == LanePlaces::kNoPlace) return;
  assert(place < entries.size() && (entries[place] & ~kNotLive) == Entry(c));
  entries[place] = live ? Entry(c) : Entry(c) | kNotLive;
}

// Leaves a gap, because erasing would shift the later entries and make their stored places wrong.
// Compact closes the gaps later.
void World::Lane::Drop(std::uint32_t place, [[maybe_unused]] const Component* c) {
  if (place == LanePlaces::kNoPlace) return;
  assert(place < entries.size() && (entries[place] & ~kNotLive) == Entry(c));
  entries[place] = kGone;
}

// Closes the gaps and keeps the order of callbacks; the place argument picks the field of the lane
// at hand. With entries A, gone, B, C the copy starts at index 1: B moves to 1 and C to 2, their
// records are set to 1 and 2, and both vectors shrink to 3.
void World::Lane::Compact(std::vector<LanePlaces>& places, std::uint32_t LanePlaces::*place) {
  // Entries before the first gone one keep their places.
  auto first = std::find(entries.begin(), entries.end(), kGone);
  std::size_t to = static_cast<std::size_t>(first - entries.begin());
  for (std::size_t from = to; from < entries.size(); ++from) {
    if (entries[from] == kGone) continue;
    entries[to] = entries[from];
    slots[to] = slots[from];
    places[slots[to]].*place = static_cast<std::uint32_t>(to);
    ++to;
  }
  entries.resize(to);
  slots.resize(to);
}

// Changes the flag and mirrors it in the lanes, which are what the frame loop reads. It calls no
// callback; callers follow it with OnEnable or OnDisable, so those already see the new state.
void World::SetLive(Component* c, bool live) {
  c->liveCached_ = live;
  if (c->laneSlot_ == Component::kNoLaneSlot) return;  // listed only once started
  const LanePlaces& at = lanePlaces_[c->laneSlot_];
  update_.Mark(at.update, c, live);
  fixed_.Mark(at.fixed, c, live);
  late_.Mark(at.late, c, live);
}

void World::Step(float dt) {
  if (stepping_) {
    log_.Error("Step was called from inside a frame of the same world; the call is ignored.");
    return;
  }
  stepping_ = true;
  // Clears the flag on every way out, exceptions included; left set, it would make the world
  // ignore each later Step.
  struct Stepping {
    bool& on;
    ~Stepping() { on = false; }
  } stepping{stepping_};
  Scope scope(*this);
  ++frame_;
  deltaTime_ = dt;
  time_ += dt;

  // Looped by index, because an AddSystem call from inside a callback may move the vector's
  // storage.
  for (std::size_t i = 0; i < systems_.size(); ++i) systems_[i]->BeginFrame(*this);

  // Runs ahead of the lanes, so a component that starts now also gets its first Update in this
  // frame.
  StartPending();
  RunLane<&Component::Update>(update_);

  // Frame time is paid out in fixed steps and the rest is carried over. If the fixed step were
  // 0.02 s, a frame of 0.05 s would run two steps and leave 0.01 s. The small tolerance below
  // keeps rounding from pushing a step that is due into the next frame.
  accumulator_ += dt;
  int steps = 0;
  while (accumulator_ >= kFixedDeltaTime - 1e-6f && steps < kMaxFixedStepsPerFrame) {
    accumulator_ -= kFixedDeltaTime;
    ++steps;
    inFixedStep_ = true;
    RunLane<&Component::FixedUpdate>(fixed_);
    for (std::size_t i = 0; i < systems_.size(); ++i) systems_[i]->FixedStep(*this, kFixedDeltaTime);
    inFixedStep_ = false;
  }
  // After a long stall at most one step of backlog is kept. Otherwise the following frames would
  // also run the full number of steps, take longer for it and fall further behind.
  if (steps == kMaxFixedStepsPerFrame) accumulator_ = std::min(accumulator_, static_cast<double>(kFixedDeltaTime));

  RunLane<&Component::LateUpdate>(late_);
  for (std::size_t i = 0; i < systems_.size(); ++i) systems_[i]->AfterFrame(*this);

  RunTimers();
  // This kind also covers routines that wait for the next frame; see ResumeRoutines.
  ResumeRoutines(RoutineEntry::Wait::Seconds);
  SweepRoutines();

  for (std::size_t i = 0; i < systems_.size(); ++i) systems_[i]->Render(*this);
  ResumeRoutines(RoutineEntry::Wait::EndOfFrame);
  // Removal waits until the lanes, timers and rendering are done, so an object destroyed during
  // the frame stays in memory for the code still using it.
  SweepRemoved();
  RunSceneLoad();
  for (std::size_t i = 0; i < systems_.size(); ++i) systems_[i]->EndFrame(*this);
  SweepRoutines();

  if (compactComponents_) {
    update_.Compact(lanePlaces_, &LanePlaces::update);
    fixed_.Compact(lanePlaces_, &LanePlaces::fixed);
    late_.Compact(lanePlaces_, &LanePlaces::late);
    compactComponents_ = false;
  }
}

void World::StartPending() {
  // Swapped out first, since a Start may create components; those go to pendingStart_ and get
  // their Start in the next frame.
  std::vector<Component*> list;
  list.swap(pendingStart_);
  for (Component* c : list) {
    if (c->removed_) continue;
    if (c->liveCached_) {
      List(c);
      c->Start();
    } else {
      pendingStart_.push_back(c);  // starts once it is active and enabled
    }
  }
}

// ---------------------------------------------------------------- objects

GameObject* World::CreateObject(std::string name, GameObject* parent) {
  auto obj = std::make_unique<GameObject>(*this, std::move(name));
  GameObject* raw = obj.get();
  objects_.push_back(std::move(obj));
  if (parent) raw->SetParent(parent, false);
  return raw;
}

// Start always waits for StartPending. Awake runs at once on an active object, is put off while a
// Construction is open, and on an inactive object waits until OnHierarchyChanged sees it become
// active.
void World::Register(Component* c) {
  pendingStart_.push_back(c);
  if (constructionDepth_ > 0) {
    c->deferred_ = true;
    pendingAwake_.push_back(c);
  } else if (c->owner_->activeInHierarchy()) {
    Awaken(c);
  }
}

void World::Awaken(Component* c) {
  // Set before the call, so a hierarchy change made inside Awake does not run Awake a second time.
  c->awoken_ = true;
  c->Awake();
  // Tested afresh, because Awake may have removed or disabled the component, deactivated its
  // object or already made it live.
  if (!c->removed_ && c->enabled_ && c->owner_->activeInHierarchy() && !c->liveCached_) {
    SetLive(c, true);
    c->OnEnable();
  }
}

World::Construction::Construction(World& w) : w_(w) { ++w_.constructionDepth_; }

World::Construction::~Construction() {
  // Only the outermost Construction wakes components, so a template that instantiates others is
  // complete before the first Awake.
  if (--w_.constructionDepth_ > 0) return;
  while (!w_.pendingAwake_.empty()) {
    std::vector<Component*> list;
    list.swap(w_.pendingAwake_);
    for (Component* c : list) {
      // Cleared one at a time: components further down stay deferred, so a hierarchy change made
      // by an earlier Awake leaves them to this loop and the order holds. One whose object is
      // inactive is passed over and wakes when the object is activated.
      c->deferred_ = false;
      if (!c->removed_ && !c->awoken_ && c->owner_->activeInHierarchy()) w_.Awaken(c);
    }
  }
}

// Brings the components in line after root's state changed; wasActive is the state before the
// change. Activation runs the Awake calls still owed and OnEnable, deactivation runs OnDisable and
// stops routines.
void World::OnHierarchyChanged(GameObject* root, bool wasActive) {
  if (wasActive == root->activeInHierarchy()) return;
  bool nowActive = root->activeInHierarchy();
  // Walk the part of the subtree whose state actually changed.
  std::vector<GameObject*> stack{root};
  while (!stack.empty()) {
    GameObject* o = stack.back();
    stack.pop_back();
    if (o != root && !o->activeSelf_) continue;  // its state did not change
    // By index, because a callback may add a component to this object and move the vector's
    // storage.
    for (std::size_t i = 0; i < o->components_.size(); ++i) {
      Component* c = o->components_[i].get();
      if (c->removed_ || c->deferred_) continue;
      if (nowActive) {
        if (!o->activeInHierarchy_) break;  // a callback deactivated it again
        if (!c->awoken_) {
          Awaken(c);
        } else if (c->enabled_ && !c->liveCached_) {
          SetLive(c, true);
          c->OnEnable();
        }
      } else {
        if (c->liveCached_) {
          SetLive(c, false);
          c->OnDisable();
        }
        // Outside the live test, so routines of a disabled component stop too. They are ended, not
        // paused: activating the object again does not bring them back.
        StopRoutinesOf(c);
      }
    }
    // Pushed in reverse, so the first child is popped first and callbacks follow child order.
    for (auto it = o->children_.rbegin(); it != o->children_.rend(); ++it) stack.push_back(*it);
  }
}

void World::Destroy(GameObject* obj, float delay) {
  if (!obj || obj->removed_) return;
  if (delay > 0) {
    // A Ref, since the object may be removed in some other way before the timer fires; the
    // callback then does nothing.
    Ref<GameObject> ref(obj);
    After(delay, [this, ref] {
      if (GameObject* o = ref.Get()) Destroy(o);
    });
    return;
  }
  std::vector<GameObject*> stack{obj};
  while (!stack.empty()) {
    GameObject* o = stack.back();
    stack.pop_back();
    o->removed_ = true;
    for (GameObject* c : o->children_) stack.push_back(c);
  }
  // The whole subtree is marked, but only its top is queued: RemoveNow walks down to the children
  // itself.
  pendingRemove_.push_back(obj);
}

void World::Destroy(Component* c) {
  if (!c || c->removed_) return;
  c->removed_ = true;
  pendingComponentRemove_.push_back(c);
}

// The callbacks run while the component and its owner still exist. Then the lists holding the raw
// pointer let go of it, and erasing the unique_ptr comes last because it frees the component.
void World::RemoveComponentNow(Component* c) {
  if (c->liveCached_) {
    c->liveCached_ = false;
    c->OnDisable();
  }
  // OnDestroy is the counterpart of Awake: a component that never woke gets neither.
  if (c->awoken_) c->OnDestroy();
  StopRoutinesOf(c);
  Unlist(c);
  std::erase(pendingStart_, c);
  std::erase(pendingAwake_, c);
  auto& list = c->owner_->components_;
  std::erase_if(list, [c](const std::unique_ptr<Component>& p) { return p.get() == c; });
}

// Works in phases over the whole batch: collect and mark, OnDisable, OnDestroy, unlink, free. An
// OnDestroy can therefore still reach the other objects of the batch, whose components have all
// been disabled by then.
void World::RemoveNow(const std::vector<GameObject*>& roots) {
  if (roots.empty()) return;
  std::vector<GameObject*> all;
  for (GameObject* r : roots) {
    std::vector<GameObject*> stack{r};
    while (!stack.empty()) {
      GameObject* o = stack.back();
      stack.pop_back();
      o->removed_ = true;
      all.push_back(o);
      for (GameObject* c : o->children_) stack.push_back(c);
    }
  }
  // Callbacks first, while every object of the batch still exists.
  for (GameObject* o : all) {
    for (auto& up : o->components_) {
      Component* c = up.get();
      c->removed_ = true;
      if (c->liveCached_) {
        c->liveCached_ = false;
        c->OnDisable();
      }
    }
  }
  for (GameObject* o : all)
    for (auto& up : o->components_)
      if (up->awoken_) up->OnDestroy();
  std::unordered_set<GameObject*> dead(all.begin(), all.end());
  for (GameObject* o : all) {
    for (auto& up : o->components_) {
      StopRoutinesOf(up.get());
      Unlist(up.get());
    }
    // A parent in the batch is freed as well, so only a surviving parent needs its child list
    // mended.
    if (o->parent_ && !dead.count(o->parent_)) std::erase(o->parent_->children_, o);
  }
  auto isDead = [&dead](Component* c) { return dead.count(c->owner_) != 0; };
  std::erase_if(pendingStart_, isDead);
  std::erase_if(pendingAwake_, isDead);
  std::erase_if(pendingComponentRemove_, isDead);
  std::erase_if(pendingRemove_, [&dead](GameObject* o) { return dead.count(o) != 0; });
  // Frees the objects, so it has to be last: isDead above reads each component's owner_, which
  // must still exist.
  std::erase_if(objects_, [&dead](const std::unique_ptr<GameObject>& o) { return dead.count(o.get()) != 0; });
}

void World::List(Component* c) {
  // Without a per-frame callback the component takes no slot and costs the frame loop nothing.
  if (!c->hasUpdate_ && !c->hasFixedUpdate_ && !c->hasLateUpdate_) return;
  std::uint32_t slot = 0;
  // Slots of removed components are used again, so lanePlaces_ does not grow with each component
  // ever started.
  if (!freeLaneSlots_.empty()) {
    slot = freeLaneSlots_.back();
    freeLaneSlots_.pop_back();
  } else if (lanePlaces_.size() < Component::kNoLaneSlot) {
    slot = static_cast<std::uint32_t>(lanePlaces_.size());
    lanePlaces_.emplace_back();
  } else {
    log_.Error("The world already runs " + std::to_string(lanePlaces_.size()) +
               " components with per-frame callbacks, its most; a new one on '" + c->owner_->name +
               "' gets no Update, FixedUpdate or LateUpdate.");
    return;
  }
  c->laneSlot_ = slot;
  LanePlaces& at = lanePlaces_[slot];
  at.update = c->hasUpdate_ ? update_.Add(c, slot) : LanePlaces::kNoPlace;
  at.fixed = c->hasFixedUpdate_ ? fixed_.Add(c, slot) : LanePlaces::kNoPlace;
  at.late = c->hasLateUpdate_ ? late_.Add(c, slot) : LanePlaces::kNoPlace;
}

void World::Unlist(Component* c) {
  if (c->laneSlot_ == Component::kNoLaneSlot) return;
  const LanePlaces& at = lanePlaces_[c->laneSlot_];
  update_.Drop(at.update, c);
  fixed_.Drop(at.fixed, c);
  late_.Drop(at.late, c);
  freeLaneSlots_.push_back(c->laneSlot_);
  c->laneSlot_ = Component::kNoLaneSlot;
  compactComponents_ = true;
}

// Both queues are swapped out before use, because OnDisable and OnDestroy may call Destroy and
// append to them. What is left after the last round stays queued for a later sweep.
void World::SweepRemoved() {
  // Callbacks may ask for more removals; a few rounds settle them.
  for (int round = 0; round < 16 && (!pendingRemove_.empty() || !pendingComponentRemove_.empty()); ++round) {
    std::vector<GameObject*> roots;
    roots.swap(pendingRemove_);
    RemoveNow(roots);
    std::vector<Component*> comps;
    // Taken only after RemoveNow, which has dropped the components of freed objects from this
    // queue; taken earlier, the list could hold dangling pointers.
    comps.swap(pendingComponentRemove_);
    for (Component* c : comps) RemoveComponentNow(c);
  }
}

// Searches in creation order and returns the first match; inactive objects and those already
// marked for removal are not found.
GameObject* World::Find(std::string_view name) const {
  for (auto& o : objects_)
    if (!o->removed_ && o->activeInHierarchy_ && o->name == name) return o.get();
  return nullptr;
}

std::vector<GameObject*> World::FindAllWithTag(std::string_view tag) const {
  std::vector<GameObject*> out;
  for (auto& o : objects_)
    if (!o->removed_ && o->activeInHierarchy_ && o->tag == tag) out.push_back(o.get());
  return out;
}

// Includes inactive objects and those marked for removal, which the destructor relies on to reach
// everything.
std::vector<GameObject*> World::RootObjects() const {
  std::vector<GameObject*> out;
  for (auto& o : objects_)
    if (!o->parent_) out.push_back(o.get());
  return out;
}

// ---------------------------------------------------------------- templates

void World::RegisterTemplate(std::string path, TemplateFactory factory) {
  // Registering a path again replaces its earlier factory.
  templates_[std::move(path)] = std::move(factory);
}

bool World::HasTemplate(std::string_view path) const { return templates_.find(path) != templates_.end(); }

std::vector<std::string> World::TemplatePaths() const {
  std::vector<std::string> out;
  for (auto& [k, v] : templates_) out.push_back(k);
  return out;
}

GameObject* World::Instantiate(std::string_view path, Vec3 position, float rotation, GameObject* parent) {
  auto it = templates_.find(path);
  if (it == templates_.end()) {
    log_.Error("The template '" + std::string(path) + "' cannot be found.");
    return nullptr;
  }
  Scope scope(*this);
  // Locals are destroyed in reverse order, so this one ends at the return with position and
  // rotation set and this world still current. Awake therefore sees the placed object, unless an
  // outer Construction puts it off further.
  Construction build(*this);
  GameObject* obj = CreateObject(LeafName(path), parent);
  it->second(*obj);
  obj->transform.SetPosition(position);
  obj->transform.SetRotation(rotation);
  return obj;
}

// ---------------------------------------------------------------- scenes

void World::RegisterScene(std::string name, SceneBuilder builder) { scenes_[std::move(name)] = std::move(builder); }

bool World::HasScene(std::string_view name) const { return scenes_.find(name) != scenes_.end(); }

void World::LoadScene(std::string_view name) {
  if (!HasScene(name)) {
    log_.Error("The scene '" + std::string(name) + "' cannot be found.");
    return;
  }
  // Only the name is noted; the change happens in RunSceneLoad, so the calling object lives on
  // until then. A second request before that replaces the first.
  pendingScene_ = std::string(name);
  Scope scope(*this);
  onSceneLoadStarted.Invoke(pendingScene_);
}

void World::RunSceneLoad() {
  if (pendingScene_.empty()) return;
  // Taken out before any callback runs, so a LoadScene made by a removal callback or the builder
  // is kept for the next frame.
  std::string name = std::move(pendingScene_);
  pendingScene_.clear();
  std::vector<GameObject*> leaving;
  for (auto& o : objects_)
    if (!o->parent_ && !o->dontDestroyOnLoad && !o->removed_) leaving.push_back(o.get());
  // Objects still queued for removal leave with the old scene, even if dontDestroyOnLoad is set.
  // The loop above skips marked objects, so a queued root is not listed twice.
  for (GameObject* o : pendingRemove_) leaving.push_back(o);
  pendingRemove_.clear();
  RemoveNow(leaving);
  SweepRemoved();
  activeScene_ = name;
  {
    // Closed before onSceneLoaded fires, so listeners find the Awake calls of the scene's active
    // objects done; their Start comes in the next frame.
    Construction build(*this);
    scenes_.at(name)(*this);
  }
  onSceneLoaded.Invoke(name);
}

// ---------------------------------------------------------------- timers

TimerId World::After(float delay, std::function<void()> fn, const Lifetime* owner) {
  // The owned flag is needed beside the token: a timer without an owner has an empty weak_ptr,
  // which also reads as expired and would otherwise cancel it.
  Timer t{++lastTimer_, time_ + std::max(0.0f, delay), 0.0f, std::move(fn), owner != nullptr, {}};
  if (owner) t.owner = owner->Token();
  timers_.push_back(std::move(t));
  return lastTimer_;
}

TimerId World::Every(float firstDelay, float period, std::function<void()> fn, const Lifetime* owner) {
  // A zero period would run forever within one frame; once a frame at most.
  float p = std::max(period, 1e-4f);
  Timer t{++lastTimer_, time_ + std::max(0.0f, firstDelay), p, std::move(fn), owner != nullptr, {}};
  if (owner) t.owner = owner->Token();
  timers_.push_back(std::move(t));
  return lastTimer_;
}

// Marks instead of erasing, because a timer callback may call this while RunTimers is going
// through the list by index.
void World::Cancel(TimerId id) {
  for (auto& t : timers_)
    if (t.id == id) t.cancelled = true;
}

void World::CancelTimersOf(const Lifetime* owner) {
  auto token = owner->Token();
  // Two weak pointers share a token when neither orders before the other; this compares them
  // without locking.
  for (auto& t : timers_)
    if (t.owned && !t.owner.owner_before(token) && !token.owner_before(t.owner)) t.cancelled = true;
}

std::size_t World::PendingTimers() const {
  std::size_t n = 0;
  for (auto& t : timers_) n += !t.cancelled && !(t.owned && t.owner.expired());
  return n;
}

void World::RunTimers() {
  const std::size_t n = timers_.size();  // timers added while running wait for the next frame
  // Each turn runs the earliest due timer, the lower id first on a tie, so callbacks keep time
  // order across timers. At time 1.0, with A due at 0.4 every 0.3 and B due once at 0.6, the order
  // is A, B, A, A. The cap on runs keeps very short periods from holding up the frame; what is
  // still due waits for the next one.
  for (int runs = 0; runs < kMaxTimerRunsPerFrame; ++runs) {
    std::size_t best = n;
    for (std::size_t i = 0; i < n; ++i) {
      Timer& t = timers_[i];
      if (t.cancelled) continue;
      if (t.owned && t.owner.expired()) {
        t.cancelled = true;
        continue;
      }
      if (t.due > time_ + kTimeEpsilon) continue;
      if (best == n || t.due < timers_[best].due || (t.due == timers_[best].due && t.id < timers_[best].id)) best = i;
    }
    if (best == n) break;
    Timer& t = timers_[best];
    std::function<void()> fn = t.fn;  // the list may grow during the call
    // Settled before the call, as fn may add timers and leave the reference t dangling.
    if (t.period > 0) {
      // Counted from the due time and not from the clock, so a late frame does not shift the
      // rhythm.
      t.due += t.period;
    } else {
      t.cancelled = true;
    }
    fn();
  }
  std::erase_if(timers_, [](const Timer& t) { return t.cancelled; });
}

// ---------------------------------------------------------------- routines

RoutineId World::StartRoutine(Component* owner, Routine r) {
  // The world now owns the coroutine frame, so each path from here has to destroy it or store it
  // in routines_.
  Routine::Handle h = r.Release();
  if (!h) return 0;
  if (!owner || owner->removed_ || !owner->gameObject().activeInHierarchy()) {
    log_.Error("A routine cannot be started on an inactive or removed object.");
    h.destroy();
    return 0;
  }
  auto e = std::make_unique<RoutineEntry>();
  e->world = this;
  e->id = ++lastRoutine_;
  e->handle = h;
  e->owner = owner;
  e->ownerToken = owner->Token();
  h.promise().entry = e.get();
  // The entry lives on the heap, so this pointer holds even if the routine starts others and
  // routines_ grows during the resume.
  RoutineEntry* raw = e.get();
  routines_.push_back(std::move(e));
  Scope scope(*this);
  // Runs the body at once, inside this call, up to its first wait or its end.
  h.resume();
  if (h.done()) raw->dead = true;
  return raw->id;
}

// Marks only, since a routine may stop itself and a running coroutine must not be destroyed.
// SweepRoutines frees it later.
void World::StopRoutine(RoutineId id) {
  for (auto& e : routines_)
    if (e->id == id) e->dead = true;
}

void World::StopRoutinesOf(const Component* owner) {
  for (auto& e : routines_)
    if (e->owner == owner) e->dead = true;
}

std::size_t World::RunningRoutines() const {
  std::size_t n = 0;
  for (auto& e : routines_) n += !e->dead && !e->ownerToken.expired();
  return n;
}

// The awaiters call this when a routine pauses. The frame number is kept so that a wait for time
// or for the next frame cannot end in the frame it began in.
void World::Suspend(Routine::Handle h, RoutineEntry::Wait wait, float seconds) {
  RoutineEntry* e = h.promise().entry;
  assert(e && "a routine awaits only inside StartRoutine");
  e->wait = wait;
  e->frame = e->world->frame_;
  e->wakeTime = e->world->time_ + seconds;
}

void World::ResumeRoutines(RoutineEntry::Wait kind) {
  // Routines started during the loop lie beyond n and wait for a later call.
  const std::size_t n = routines_.size();
  for (std::size_t i = 0; i < n; ++i) {
    RoutineEntry* e = routines_[i].get();
    if (e->dead) continue;
    if (e->ownerToken.expired()) {
      e->dead = true;
      continue;
    }
    bool due = false;
    // No frame test here: a routine that began this wait during Update resumes at the end of the
    // same frame.
    if (kind == RoutineEntry::Wait::EndOfFrame) {
      due = e->wait == RoutineEntry::Wait::EndOfFrame;
    } else if (e->frame < frame_) {
      due = e->wait == RoutineEntry::Wait::Frame ||
            (e->wait == RoutineEntry::Wait::Seconds && time_ + kTimeEpsilon >= e->wakeTime);
    }
    if (!due) continue;
    // Cleared before the resume, because the body sets its next wait while it runs; clearing
    // afterwards would wipe that out.
    e->wait = RoutineEntry::Wait::None;
    e->handle.resume();
    if (e->handle.done()) e->dead = true;
  }
}

// Frees finished, stopped and ownerless routines. Step calls it between the resume passes, when
// none of this world's routines is running under it.
void World::SweepRoutines() {
  std::erase_if(routines_, [](const std::unique_ptr<RoutineEntry>& e) {
    if (!e->dead && !e->ownerToken.expired()) return false;
    if (e->handle) e->handle.destroy();
    return true;
  });
}

void WaitSeconds::await_suspend(Routine::Handle h) const {
  World::Suspend(h, RoutineEntry::Wait::Seconds, seconds);
}
void NextFrame::await_suspend(Routine::Handle h) const { World::Suspend(h, RoutineEntry::Wait::Frame, 0); }
void EndOfFrame::await_suspend(Routine::Handle h) const {
  World::Suspend(h, RoutineEntry::Wait::EndOfFrame, 0);
}

// ---------------------------------------------------------------- services

void World::AddSystem(System* s) {
  // upper_bound puts a system behind those of equal Order, so they run in the order they were
  // added.
  auto pos = std::upper_bound(systems_.begin(), systems_.end(), s,
                              [](System* a, System* b) { return a->Order() < b->Order(); });
  systems_.insert(pos, s);
}

// Null both when none was set and when the one set has since been removed, as the stored Ref then
// reads as none.
Component* World::Instance(std::type_index type) const {
  auto it = instances_.find(type);
  return it == instances_.end() ? nullptr : it->second.Get();
}

void World::SetInstance(std::type_index type, Component* c) { instances_[type] = Ref<Component>(c); }

// ---------------------------------------------------------------- clock

RealClock::RealClock()
    : last_(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count()) {}

// Returns the seconds since the previous call, or since construction on the first. Time above
// maxStep is dropped, not carried over, because last_ moves to now: a stall of 2 s with maxStep
// 0.1 yields 0.1. The difference is taken in whole nanoseconds, as a float of the absolute time
// would lose the small steps.
float RealClock::Tick(float maxStep) {
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  float dt = static_cast<float>(static_cast<double>(now - last_) * 1e-9);
  last_ = now;
  return std::clamp(dt, 0.0f, maxStep);
}

}  // namespace qm
