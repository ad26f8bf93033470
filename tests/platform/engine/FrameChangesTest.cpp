// Changes one component makes to others from inside the frame's callbacks:
// who still runs in the same frame, who waits for the next one, and that a
// component keeps its place in the order when it comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/World.h"

namespace qm {
namespace {

using Trace = std::vector<std::string>;

// Records its callbacks; each hook runs once, inside the callback it names.
struct Probe : Component {
  // Probes write through the borrowed trace pointer on each callback, so the trace must stay alive
  // as long as the world can still call them.
  Probe(Trace* t, std::string n) : trace(t), name(std::move(n)) {}
  Trace* trace;
  std::string name;
  std::function<void()> onStart, onUpdate, onFixed, onLate;
  static void Fire(std::function<void()>& hook) {
    if (!hook) return;
    // Emptying the member before the call lets a hook install a new one for a later callback
    // without it being wiped afterwards. A moved-from std::function is left in an unspecified
    // state, so the explicit null is what makes the next Fire return early.
    auto h = std::move(hook);
    hook = nullptr;
    h();
  }
  void Start() override {
    trace->push_back(name + ".Start");
    Fire(onStart);
  }
  // These three only record. Hooks exist just for Start and the per-frame callbacks, so a switch
  // made by a hook shows up as a plain entry at the point where it took effect.
  void OnEnable() override { trace->push_back(name + ".OnEnable"); }
  void OnDisable() override { trace->push_back(name + ".OnDisable"); }
  void OnDestroy() override { trace->push_back(name + ".OnDestroy"); }
  void Update() override {
    trace->push_back(name + ".Update");
    Fire(onUpdate);
  }
  void FixedUpdate() override {
    trace->push_back(name + ".Fixed");
    Fire(onFixed);
  }
  void LateUpdate() override {
    trace->push_back(name + ".Late");
    Fire(onLate);
  }
};

// Three objects a, b, c, one probe each, already started, in that order.
struct ThreeStarted {
  // Declared before the world and so destroyed after it: the probes keep a pointer to this trace,
  // and any callback during teardown still has somewhere to write.
  Trace trace;
  World w;
  Probe *a, *b, *c;
  ThreeStarted() {
    a = w.CreateObject("a")->AddComponent<Probe>(&trace, "a");
    b = w.CreateObject("b")->AddComponent<Probe>(&trace, "b");
    c = w.CreateObject("c")->AddComponent<Probe>(&trace, "c");
    // This step gets the pending Starts out of the way, and clearing the trace then drops the
    // OnEnable and Start entries, so tests see only what happens later.
    w.Step(0.005f);
    trace.clear();
  }
  // One frame without a fixed step, then what it traced.
  Trace Frame() {
    // Also drops what a test recorded between frames, such as the c.OnDisable from switching c off
    // before the frame begins.
    trace.clear();
    // The constructor's step and two frames add up to 0.015 s, below the 0.02 s step that brings
    // one Fixed entry per component further down. Longer or additional frames could put Fixed
    // entries into the expected traces.
    w.Step(0.005f);
    return trace;
  }
};

// Keeps the order of the Update entries and drops the rest, for tests that care about who ran and
// in what order but not about Late or the switch entries.
Trace Updates(const Trace& trace) {
  Trace out;
  for (const std::string& t : trace)
    if (t.ends_with(".Update")) out.push_back(t);
  return out;
}

// The change set up by arrange happens during frame1; frame2 shows what is left of it one frame
// later, when the hook has been used up.
struct ChangeCase {
  const char* name;
  std::function<void(ThreeStarted&)> arrange;
  Trace frame1, frame2;
};

// Rows compare whole traces, so an extra callback fails as surely as a missing one. A switch calls
// OnEnable or OnDisable on the spot, in the middle of a pass. The pass only moves forward: it
// honours the new state of components still ahead and does not return to those behind. Update and
// LateUpdate are separate passes, so a component that came too late for one can still be in time
// for the other.
TEST(FrameChanges, AChangeMadeByAnUpdateTakesEffectAtOnceForThoseStillToRun) {
  const std::vector<ChangeCase> cases = {
      {"a disables c: c misses this frame",
       [](ThreeStarted& s) { s.a->onUpdate = [&s] { s.c->SetEnabled(false); }; },
       {"a.Update", "c.OnDisable", "b.Update", "a.Late", "b.Late"},
       {"a.Update", "b.Update", "a.Late", "b.Late"}},
      {"a enables a disabled c: c runs this frame",
       [](ThreeStarted& s) {
         s.c->SetEnabled(false);
         s.a->onUpdate = [&s] { s.c->SetEnabled(true); };
       },
       {"a.Update", "c.OnEnable", "b.Update", "c.Update", "a.Late", "b.Late", "c.Late"},
       {"a.Update", "b.Update", "c.Update", "a.Late", "b.Late", "c.Late"}},
      {"b, the last one running, enables c after it: c runs this frame",
       [](ThreeStarted& s) {
         // With c off, b is the last to run when the pass begins. The pass must still reach c, so
         // its end cannot be fixed at the last component that was enabled at the start.
         s.c->SetEnabled(false);
         s.b->onUpdate = [&s] { s.c->SetEnabled(true); };
       },
       {"a.Update", "b.Update", "c.OnEnable", "c.Update", "a.Late", "b.Late", "c.Late"},
       {"a.Update", "b.Update", "c.Update", "a.Late", "b.Late", "c.Late"}},
      {"c enables a disabled a: a has had its turn and runs next frame, first",
       [](ThreeStarted& s) {
         // The Update pass is already beyond a when c enables it, so frame1 has no a.Update. The
         // LateUpdate pass begins again from the front, which is why a.Late appears and comes
         // first.
         s.a->SetEnabled(false);
         s.c->onUpdate = [&s] { s.a->SetEnabled(true); };
       },
       {"b.Update", "c.Update", "a.OnEnable", "a.Late", "b.Late", "c.Late"},
       {"a.Update", "b.Update", "c.Update", "a.Late", "b.Late", "c.Late"}},
      {"c disables a: a already ran this frame",
       [](ThreeStarted& s) { s.c->onUpdate = [&s] { s.a->SetEnabled(false); }; },
       {"a.Update", "b.Update", "c.Update", "a.OnDisable", "b.Late", "c.Late"},
       {"b.Update", "c.Update", "b.Late", "c.Late"}},
      {"a turns b off and on again: b still runs",
       [](ThreeStarted& s) {
         // Both switches are traced, yet b keeps its turn because only its state when the pass
         // reaches it counts.
         s.a->onUpdate = [&s] {
           s.b->SetEnabled(false);
           s.b->SetEnabled(true);
         };
       },
       {"a.Update", "b.OnDisable", "b.OnEnable", "b.Update", "c.Update", "a.Late", "b.Late", "c.Late"},
       {"a.Update", "b.Update", "c.Update", "a.Late", "b.Late", "c.Late"}},
      {"a deactivates c's object: c misses this frame",
       [](ThreeStarted& s) { s.a->onUpdate = [&s] { s.c->gameObject().SetActive(false); }; },
       {"a.Update", "c.OnDisable", "b.Update", "a.Late", "b.Late"},
       {"a.Update", "b.Update", "a.Late", "b.Late"}},
      {"a destroys c's object: c runs to the end of this frame, then goes",
       [](ThreeStarted& s) { s.a->onUpdate = [&s] { s.w.Destroy(&s.c->gameObject()); }; },
       {"a.Update", "b.Update", "c.Update", "a.Late", "b.Late", "c.Late", "c.OnDisable", "c.OnDestroy"},
       {"a.Update", "b.Update", "a.Late", "b.Late"}},
      {"a destroys b, b's LateUpdate disables c: the sweep still removes b",
       [](ThreeStarted& s) {
         // Destroys the component, not its object. Removal waits for the end of the frame, so b
         // still gets its LateUpdate and there changes c before the sweep runs. c.OnDisable is
         // immediate, while b.OnDisable and b.OnDestroy come last.
         s.a->onUpdate = [&s] { s.w.Destroy(s.b); };
         s.b->onLate = [&s] { s.c->SetEnabled(false); };
       },
       {"a.Update", "b.Update", "c.Update", "a.Late", "b.Late", "c.OnDisable", "b.OnDisable", "b.OnDestroy"},
       {"a.Update", "a.Late"}},
      {"a's LateUpdate disables c: c misses its LateUpdate, not its Update",
       [](ThreeStarted& s) { s.a->onLate = [&s] { s.c->SetEnabled(false); }; },
       {"a.Update", "b.Update", "c.Update", "a.Late", "c.OnDisable", "b.Late"},
       {"a.Update", "b.Update", "a.Late", "b.Late"}},
      {"a creates d: d wakes now, starts and runs next frame after the others",
       [](ThreeStarted& s) {
         // OnEnable comes from adding the component, inside a's Update. Start waits for the
         // beginning of the next frame, and until then d gets neither Update nor LateUpdate.
         s.a->onUpdate = [&s] { s.w.CreateObject("d")->AddComponent<Probe>(&s.trace, "d"); };
       },
       {"a.Update", "d.OnEnable", "b.Update", "c.Update", "a.Late", "b.Late", "c.Late"},
       {"d.Start", "a.Update", "b.Update", "c.Update", "d.Update", "a.Late", "b.Late", "c.Late", "d.Late"}},
      {"a is disabled for a frame and comes back: it keeps its place, first",
       [](ThreeStarted& s) {
         // When b's LateUpdate brings a back, a's turn in that pass is over, so frame1 has
         // a.OnEnable but no a.Late. In frame2 a runs ahead of b and c instead of being appended.
         s.a->SetEnabled(false);
         s.b->onLate = [&s] { s.a->SetEnabled(true); };
       },
       {"b.Update", "c.Update", "b.Late", "a.OnEnable", "c.Late"},
       {"a.Update", "b.Update", "c.Update", "a.Late", "b.Late", "c.Late"}},
  };
  for (const ChangeCase& k : cases) {
    SCOPED_TRACE(k.name);
    // A new world for each row, so components switched off or destroyed by one row cannot affect
    // the next. The hooks capture it by reference, and it outlives both frames.
    ThreeStarted s;
    k.arrange(s);
    EXPECT_EQ(s.Frame(), k.frame1);
    EXPECT_EQ(s.Frame(), k.frame2);
  }
}

TEST(FrameChanges, AFixedUpdateDisablingALaterComponentStopsItForTheRestOfTheFrame) {
  ThreeStarted s;
  s.a->onFixed = [&s] { s.b->SetEnabled(false); };
  s.trace.clear();
  // At 0.02 s the frame includes one fixed step, which runs between the Update and LateUpdate
  // passes. So b has had its Update when a's FixedUpdate disables it, and loses both its
  // FixedUpdate and its LateUpdate.
  s.w.Step(0.02f);
  EXPECT_EQ(s.trace, (Trace{"a.Update", "b.Update", "c.Update", "a.Fixed", "b.OnDisable", "c.Fixed", "a.Late",
                            "c.Late"}));
  s.trace.clear();
  s.w.Step(0.02f);
  EXPECT_EQ(s.trace, (Trace{"a.Update", "c.Update", "a.Fixed", "c.Fixed", "a.Late", "c.Late"}));
}

TEST(FrameChanges, StartRunsBeforeTheFirstUpdateAndMayTurnOthersOff) {
  Trace trace;
  World w;
  auto* a = w.CreateObject("a")->AddComponent<Probe>(&trace, "a");
  auto* b = w.CreateObject("b")->AddComponent<Probe>(&trace, "b");
  auto* c = w.CreateObject("c")->AddComponent<Probe>(&trace, "c");
  // c's Start turns off a, already started this frame; a's Start turns off
  // c's neighbour b before b has started, so b waits unstarted.
  a->onStart = [&] { b->SetEnabled(false); };
  c->onStart = [&] { a->SetEnabled(false); };
  // Removes the OnEnable entries that adding the components produced.
  trace.clear();
  w.Step(0.005f);
  // The Starts all finish before the first Update. By then a has turned off b, and c has turned
  // off a, so c is the only one left to update.
  EXPECT_EQ(trace, (Trace{"a.Start", "b.OnDisable", "c.Start", "a.OnDisable", "c.Update", "c.Late"}));

  trace.clear();
  // Enabling b before a shows only in the order of the OnEnable entries. The passes follow the
  // order of starting, so a, which started in the frame before, returns ahead of c.
  b->SetEnabled(true);
  a->SetEnabled(true);
  w.Step(0.005f);
  // b starts only now, and so runs after the two that started before it.
  EXPECT_EQ(trace, (Trace{"b.OnEnable", "a.OnEnable", "b.Start", "a.Update", "c.Update", "b.Update", "a.Late",
                          "c.Late", "b.Late"}));
}

TEST(FrameChanges, AComponentDisabledBeforeItsFirstFrameStartsWhenEnabled) {
  Trace trace;
  World w;
  auto* a = w.CreateObject("a")->AddComponent<Probe>(&trace, "a");
  a->SetEnabled(false);
  // Being off holds back Start however many frames pass; the OnEnable in the trace dates from
  // adding the component. Once enabled, Start and the first Update share a frame.
  for (int i = 0; i < 3; ++i) w.Step(0.002f);
  EXPECT_EQ(trace, (Trace{"a.OnEnable", "a.OnDisable"}));
  trace.clear();
  a->SetEnabled(true);
  w.Step(0.002f);
  EXPECT_EQ(trace, (Trace{"a.OnEnable", "a.Start", "a.Update", "a.Late"}));
}

TEST(FrameChanges, ManyComponentsLeavingAndComingBackKeepTheirOrder) {
  Trace trace;
  World w;
  std::vector<Probe*> probes;
  for (int i = 0; i < 40; ++i)
    probes.push_back(w.CreateObject("o")->AddComponent<Probe>(&trace, std::to_string(i)));
  w.Step(0.005f);
  // Every third object goes, every other one is disabled for a frame.
  for (int i = 0; i < 40; i += 3) w.Destroy(&probes[i]->gameObject());
  // The destroyed objects last until the end of the next step, so their probes can still be
  // switched here. Seven of them, such as 3 and 9, are both destroyed and disabled.
  for (int i = 1; i < 40; i += 2) probes[i]->SetEnabled(false);
  w.Step(0.005f);
  // Multiples of three must be skipped: their probes went with the step above and the pointers no
  // longer lead anywhere. Of the 40 probes 14 are gone, leaving 26 that run as 1, 2, 4, 5 and so
  // on.
  for (int i = 1; i < 40; i += 2)
    if (i % 3 != 0) probes[i]->SetEnabled(true);
  trace.clear();
  w.Step(0.005f);
  Trace expected;
  for (int i = 0; i < 40; ++i)
    if (i % 3 != 0) expected.push_back(std::to_string(i) + ".Update");
  EXPECT_EQ(Updates(trace), expected);
}

TEST(FrameChanges, ABigSubtreeSwitchedOffAndOnInsideAFrameHoldsForThoseStillToRun) {
  Trace trace;
  World w;
  auto* first = w.CreateObject("first")->AddComponent<Probe>(&trace, "first");
  GameObject* panel = w.CreateObject("panel");
  Trace children;
  for (int i = 0; i < 30; ++i) {
    std::string name = "k" + std::to_string(i);
    // Parented to the panel, so one SetActive on it switches all thirty probes. They start after
    // first and before last, which fixes their place between the two.
    w.CreateObject(name, panel)->AddComponent<Probe>(&trace, name);
    children.push_back(name + ".Update");
  }
  auto* last = w.CreateObject("last")->AddComponent<Probe>(&trace, "last");
  w.Step(0.005f);

  first->onUpdate = [&] { panel->SetActive(false); };
  trace.clear();
  w.Step(0.005f);
  EXPECT_EQ(Updates(trace), (Trace{"first.Update", "last.Update"}));

  // Back on from the last one: the panel's turn has passed this frame.
  last->onUpdate = [&] { panel->SetActive(true); };
  trace.clear();
  w.Step(0.005f);
  EXPECT_EQ(Updates(trace), (Trace{"first.Update", "last.Update"}));
  // The LateUpdate pass had not begun when last switched the panel on, so the children join it
  // although they missed Update. The last child stands for the group.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "k29.Late"), 1);

  trace.clear();
  w.Step(0.005f);
  Trace all{"first.Update"};
  // The children return to their old place between first and last, not to the end of the list.
  all.insert(all.end(), children.begin(), children.end());
  all.push_back("last.Update");
  EXPECT_EQ(Updates(trace), all);
}

TEST(FrameChanges, AStepAskedForInsideAFrameIsRefusedWithOneLineAndTheFrameGoesOn) {
  ThreeStarted s;
  s.b->onUpdate = [&s] { s.w.Step(0.005f); };
  // Read before the frame, so a nested step that was counted would show as a difference of two.
  const auto frame = s.w.FrameCount();
  EXPECT_EQ(s.Frame(), (Trace{"a.Update", "b.Update", "c.Update", "a.Late", "b.Late", "c.Late"}));
  EXPECT_EQ(s.w.FrameCount(), frame + 1);
  // Asserted rather than expected, because the next check reads the first line and must not run on
  // an empty log.
  ASSERT_EQ(s.w.GetLog().Lines().size(), 1u);
  EXPECT_EQ(s.w.GetLog().Lines()[0].level, LogLevel::Error);
  // The world still steps afterwards.
  EXPECT_EQ(s.Frame(), (Trace{"a.Update", "b.Update", "c.Update", "a.Late", "b.Late", "c.Late"}));
}

}  // namespace
}  // namespace qm
