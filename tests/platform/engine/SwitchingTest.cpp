// Switching components on and off while others come and go: each switch
// must land on its own component's entry in every list that holds it, also
// after the lists were compacted and after a removed component's place was
// handed to a newcomer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/engine/World.h"

namespace qm {
namespace {

using Trace = std::vector<std::string>;

// Which per-frame callbacks a component has; the lists differ by kind, so a
// component's place differs from list to list.
enum Kind { kUpdate, kFixed, kLate, kAll, kNone, kKinds };

struct Named : Component {
  Named(Trace* t, std::string n) : trace(t), name(std::move(n)) {}
  Trace* trace;
  std::string name;
  void Hit(const char* callback) { trace->push_back(name + callback); }
};
struct UpdateOnly : Named {
  using Named::Named;
  void Update() override { Hit(".U"); }
};
struct FixedOnly : Named {
  using Named::Named;
  void FixedUpdate() override { Hit(".F"); }
};
struct LateOnly : Named {
  using Named::Named;
  void LateUpdate() override { Hit(".L"); }
};
struct AllThree : Named {
  using Named::Named;
  std::function<void()> onUpdate;  // runs inside this one's Update
  void Update() override {
    Hit(".U");
    if (onUpdate) onUpdate();
  }
  void FixedUpdate() override { Hit(".F"); }
  void LateUpdate() override { Hit(".L"); }
};
struct NoCallbacks : Named {
  using Named::Named;
};

bool Has(Kind k, char lane) {
  switch (lane) {
    case 'U': return k == kUpdate || k == kAll;
    case 'F': return k == kFixed || k == kAll;
    default: return k == kLate || k == kAll;
  }
}

Component* Add(World& w, Kind k, Trace* t, const std::string& name) {
  GameObject* o = w.CreateObject(name);
  switch (k) {
    case kUpdate: return o->AddComponent<UpdateOnly>(t, name);
    case kFixed: return o->AddComponent<FixedOnly>(t, name);
    case kLate: return o->AddComponent<LateOnly>(t, name);
    case kAll: return o->AddComponent<AllThree>(t, name);
    default: return o->AddComponent<NoCallbacks>(t, name);
  }
}

// One frame with exactly one fixed step.
constexpr float kFrame = World::kFixedDeltaTime;

Trace Frame(World& w, Trace& trace) {
  trace.clear();
  w.Step(kFrame);
  Trace out;
  for (const std::string& s : trace)
    if (s.ends_with(".U") || s.ends_with(".F") || s.ends_with(".L")) out.push_back(s);
  return out;
}

// What the world should run: every started component in start order, per
// list, while enabled on an active object; one removed in a frame still
// runs to its end.
struct Model {
  struct Entry {
    std::string name;
    Kind kind;
    Component* c;
    bool enabled = true, active = true, started = false, removed = false, removedNow = false;
    bool Live() const { return enabled && active; }
    std::uint64_t startedAs = 0;
  };
  std::vector<Entry> entries;  // in the order made
  std::uint64_t starts = 0;

  void StartPending() {
    for (Entry& e : entries)
      if (!e.started && !e.removed && e.Live()) {
        e.started = true;
        e.startedAs = ++starts;
      }
  }
  Trace Expected(const std::string& driver) const {
    std::vector<const Entry*> order;
    for (const Entry& e : entries)
      if (e.started && e.Live() && (!e.removed || e.removedNow)) order.push_back(&e);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->startedAs < b->startedAs; });
    Trace out;
    for (char lane : {'U', 'F', 'L'}) {
      out.push_back(driver + "." + lane);
      for (const Entry* e : order)
        if (Has(e->kind, lane)) out.push_back(e->name + "." + lane);
    }
    return out;
  }
  void EndFrame() {
    for (Entry& e : entries) e.removedNow = false;
  }
};

TEST(Switching, RandomSwitchesRemovalsAndNewcomersInsideFramesKeepEveryListInStartOrder) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    Trace trace;
    World w;
    Model model;
    // First in every list, so what it changes holds for the whole frame.
    auto* driver = w.CreateObject("driver")->AddComponent<AllThree>(&trace, "d");
    int made = 0;
    auto make = [&] {
      const auto k = static_cast<Kind>(pick(kKinds));
      char name[16];
      std::snprintf(name, sizeof name, "c%d", made++);
      model.entries.push_back({name, k, Add(w, k, &trace, name)});
    };
    for (int i = 0; i < 12; ++i) make();

    driver->onUpdate = [&] {
      std::vector<Model::Entry*> alive;
      for (Model::Entry& e : model.entries)
        if (!e.removed) alive.push_back(&e);
      // Many switches, half of them of the same three components; some
      // switch the component, some its object.
      for (std::size_t n = pick(8); n > 0 && !alive.empty(); --n) {
        Model::Entry& e = *alive[pick(pick(2) ? std::min<std::size_t>(alive.size(), 3) : alive.size())];
        if (pick(3) == 0) {
          e.active = !e.active;
          e.c->gameObject().SetActive(e.active);
        } else {
          e.enabled = !e.enabled;
          e.c->SetEnabled(e.enabled);
        }
      }
      // Removals, after the switches: some go while off. Component, object
      // or both in the same frame.
      for (std::size_t n = pick(3); n > 0 && !alive.empty(); --n) {
        const std::size_t i = pick(alive.size());
        Model::Entry& e = *alive[i];
        alive.erase(alive.begin() + static_cast<long>(i));
        e.removed = e.removedNow = true;
        const std::size_t how = pick(3);
        if (how != 1) w.Destroy(e.c);
        if (how != 0) w.Destroy(&e.c->gameObject());
      }
      // Newcomers take the places the removed ones leave; some are off
      // before they ever start.
      for (std::size_t n = pick(4); n > 0; --n) {
        make();
        if (pick(4) != 0) continue;
        model.entries.back().enabled = false;
        model.entries.back().c->SetEnabled(false);
      }
    };

    for (int f = 0; f < 60; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      model.StartPending();
      // The driver changes the model inside the frame as it changes the world.
      const Trace got = Frame(w, trace);
      EXPECT_EQ(got, model.Expected("d"));
      model.EndFrame();
      if (HasFailure()) return;
    }
  }
}

// Three started components a (Update only), b (all three), c (LateUpdate
// only): each sits at a different place in each list.
struct Started {
  Trace trace;
  World w;
  Component *a, *b, *c;
  Started() {
    a = Add(w, kUpdate, &trace, "a");
    b = Add(w, kAll, &trace, "b");
    c = Add(w, kLate, &trace, "c");
    w.Step(kFrame);
  }
  Trace Next() { return Frame(w, trace); }
};

struct SwitchCase {
  const char* name;
  // Leaves the scene one frame short of what `expected` shows.
  std::function<void(Started&)> arrange;
  Trace expected;
};

TEST(Switching, ASwitchLandsOnItsOwnEntryAfterRemovalsAndReusedPlaces) {
  const std::vector<SwitchCase> cases = {
      {"b destroyed while off; the newcomer n in its place is switched off: a and c run on",
       [](Started& s) {
         s.b->SetEnabled(false);
         s.w.Destroy(s.b);
         s.Next();
         Component* n = Add(s.w, kAll, &s.trace, "n");
         s.Next();
         n->SetEnabled(false);
       },
       {"a.U", "c.L"}},
      {"b and its object destroyed in one frame; of two newcomers only the one switched off stops",
       [](Started& s) {
         s.w.Destroy(s.b);
         s.w.Destroy(&s.b->gameObject());
         s.Next();
         Component* n1 = Add(s.w, kAll, &s.trace, "n1");
         Add(s.w, kAll, &s.trace, "n2");
         s.Next();
         n1->SetEnabled(false);
       },
       {"a.U", "n2.U", "n2.F", "c.L", "n2.L"}},
      {"a off while b goes; back on after the lists closed up, with c switched off",
       [](Started& s) {
         s.a->SetEnabled(false);
         s.w.Destroy(&s.b->gameObject());
         s.Next();
         s.a->SetEnabled(true);
         s.c->SetEnabled(false);
       },
       {"a.U"}},
      {"c off and on twenty times in one frame from b's Update: c runs once, in its place; a, switched off "
       "after its turn, had it",
       [](Started& s) {
         static_cast<AllThree*>(s.b)->onUpdate = [&s] {
           for (int i = 0; i < 20; ++i) s.c->SetEnabled(i % 2 != 0);
           s.a->SetEnabled(false);
         };
       },
       {"a.U", "b.U", "b.F", "b.L", "c.L"}},
      {"a component with no per-frame callback switched around the others changes nothing",
       [](Started& s) {
         Component* idle = Add(s.w, kNone, &s.trace, "idle");
         s.Next();
         idle->SetEnabled(false);
         s.w.Destroy(s.a);
         s.Next();
         idle->SetEnabled(true);
       },
       {"b.U", "b.F", "b.L", "c.L"}},
  };
  for (const SwitchCase& k : cases) {
    SCOPED_TRACE(k.name);
    Started s;
    k.arrange(s);
    EXPECT_EQ(s.Next(), k.expected);
  }
}

}  // namespace
}  // namespace qm
