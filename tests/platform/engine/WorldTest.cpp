/*
 * Drives a World by hand with Step and checks what it did through a trace of callback names.
 * Tracer and TraceSystem write into the same vector, so the order between components and systems
 * can be read from one list. Creating and activating objects calls back at once, while Start,
 * updates, timers, scene changes and removals wait for a Step. Tests therefore clear the trace
 * between phases and compare what the next phase adds. Single covers the state kept per world,
 * which is reached through the World::Scope that is current.
 */
#include "platform/engine/World.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// Records every callback it receives into a shared trace.
struct Tracer : Component {
  explicit Tracer(std::vector<std::string>* t, std::string n = "c") : trace(t), name(std::move(n)) {}
  // Not owned. The tests declare the vector before the World, so it is destroyed after it and
  // callbacks during teardown still have somewhere to write.
  std::vector<std::string>* trace;
  std::string name;
  void Awake() override { trace->push_back(name + ".Awake"); }
  void Start() override { trace->push_back(name + ".Start"); }
  void OnEnable() override { trace->push_back(name + ".OnEnable"); }
  void OnDisable() override { trace->push_back(name + ".OnDisable"); }
  void Update() override { trace->push_back(name + ".Update"); }
  void FixedUpdate() override { trace->push_back(name + ".FixedUpdate"); }
  void LateUpdate() override { trace->push_back(name + ".LateUpdate"); }
  void OnDestroy() override { trace->push_back(name + ".OnDestroy"); }
};

// The system side of the trace. The fixed "sys." prefix keeps its entries apart from those of
// components in the same vector.
struct TraceSystem : System {
  explicit TraceSystem(std::vector<std::string>* t) : trace(t) {}
  std::vector<std::string>* trace;
  void BeginFrame(World&) override { trace->push_back("sys.BeginFrame"); }
  void FixedStep(World&, float) override { trace->push_back("sys.FixedStep"); }
  void AfterFrame(World&) override { trace->push_back("sys.AfterFrame"); }
  void Render(World&) override { trace->push_back("sys.Render"); }
  void EndFrame(World&) override { trace->push_back("sys.EndFrame"); }
};

TEST(WorldFrame, RunsCallbacksInFrameOrder) {
  std::vector<std::string> trace;
  World w;
  w.AddService(std::make_unique<TraceSystem>(&trace));
  w.CreateObject("a")->AddComponent<Tracer>(&trace);
  // Both callbacks ran inside AddComponent, before any Step. Start is not among them: it belongs
  // to the first frame.
  EXPECT_EQ(trace, (std::vector<std::string>{"c.Awake", "c.OnEnable"}));
  trace.clear();
  // A delay of zero does not run the callback on the spot. It waits for the timer stage of the
  // next Step, between AfterFrame and Render.
  w.After(0, [&] { trace.push_back("timer"); });
  // 0.02 is one fixed step long, so FixedUpdate and FixedStep appear once each. A shorter frame
  // would leave both out of the expected list.
  w.Step(0.02f);
  EXPECT_EQ(trace, (std::vector<std::string>{"sys.BeginFrame", "c.Start", "c.Update", "c.FixedUpdate", "sys.FixedStep",
                                             "c.LateUpdate", "sys.AfterFrame", "timer", "sys.Render", "sys.EndFrame"}));
}

// Time left over from a frame is carried to the next. With a step of 0.02, the first 0.01 runs
// none, the second fills the step and runs one, and 0.05 runs two more and keeps 0.01, which makes
// three in total. Time() still advances by the full 0.07.
TEST(WorldFrame, FixedStepsFollowAnAccumulator) {
  std::vector<std::string> trace;
  World w;
  w.CreateObject("a")->AddComponent<Tracer>(&trace);
  auto fixedCount = [&] { return std::count(trace.begin(), trace.end(), "c.FixedUpdate"); };
  w.Step(0.01f);
  EXPECT_EQ(fixedCount(), 0);
  w.Step(0.01f);
  EXPECT_EQ(fixedCount(), 1);
  w.Step(0.05f);
  EXPECT_EQ(fixedCount(), 3);
  EXPECT_NEAR(w.Time(), 0.07f, 1e-6);
}

TEST(WorldLifecycle, ComponentCreatedDuringUpdateStartsNextFrame) {
  std::vector<std::string> trace;
  World w;
  struct Spawner : Component {
    std::vector<std::string>* trace;
    // Limits the spawner to one object. Without it the second Step would add another b, with its
    // own Awake and OnEnable in the trace.
    bool done = false;
    void Update() override {
      if (done) return;
      done = true;
      gameObject().world().CreateObject("b")->AddComponent<Tracer>(trace, "b");
    }
  };
  auto* s = w.CreateObject("a")->AddComponent<Spawner>();
  // Must be set before the first Step, since Update passes this uninitialized pointer on.
  // AddComponent does not call Update, so setting it here is early enough.
  s->trace = &trace;
  w.Step(0.016f);
  // The new component is awake within the same frame but has had neither Start nor Update,
  // although it was created while updates were running.
  EXPECT_EQ(trace, (std::vector<std::string>{"b.Awake", "b.OnEnable"}));
  trace.clear();
  w.Step(0.016f);
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[0], "b.Start");
  EXPECT_EQ(trace[1], "b.Update");
}

TEST(WorldLifecycle, InactiveObjectIsAwokenOnFirstActivationAndStartsOnlyWhileActive) {
  std::vector<std::string> trace;
  World w;
  GameObject* parent = w.CreateObject("p");
  // Switched off before the child exists, so the child is inactive through its parent from the
  // start and AddComponent holds back even Awake.
  parent->SetActive(false);
  GameObject* child = w.CreateObject("c", parent);
  child->AddComponent<Tracer>(&trace);
  w.Step(0.016f);
  EXPECT_TRUE(trace.empty());
  EXPECT_FALSE(child->activeInHierarchy());
  // Activation reaches down to the child and delivers the postponed Awake and OnEnable before
  // SetActive returns. Start still waits for the Step.
  parent->SetActive(true);
  EXPECT_EQ(trace, (std::vector<std::string>{"c.Awake", "c.OnEnable"}));
  trace.clear();
  w.Step(0.016f);
  EXPECT_EQ(trace.front(), "c.Start");
}

TEST(WorldLifecycle, DeactivationDisablesComponentsAndStopsRoutines) {
  std::vector<std::string> trace;
  World w;
  GameObject* o = w.CreateObject("o");
  auto* t = o->AddComponent<Tracer>(&trace);
  int ticks = 0;
  // The counter is passed as a parameter because a coroutine frame keeps its own copy of
  // parameters, while captures would be reached through the lambda object.
  auto loop = [](int* n) -> Routine {
    for (;;) {
      ++*n;
      co_await NextFrame{};
    }
  };
  t->StartRoutine(loop(&ticks));
  w.Step(0.016f);
  // One tick comes from StartRoutine, which runs the body up to its first co_await, and one from
  // the Step.
  EXPECT_EQ(ticks, 2);
  trace.clear();
  o->SetActive(false);
  EXPECT_EQ(trace, (std::vector<std::string>{"c.OnDisable"}));
  w.Step(0.016f);
  o->SetActive(true);
  w.Step(0.016f);
  // Still two after the object is active again: deactivation ended the routine and did not merely
  // pause it.
  EXPECT_EQ(ticks, 2);
  // OnDisable ran because the object went inactive. The component's own enabled flag was not
  // changed by that.
  EXPECT_FALSE(t->enabled() == false);
}

TEST(WorldLifecycle, DisabledComponentGetsNoUpdatesButKeepsItsRoutines) {
  std::vector<std::string> trace;
  World w;
  auto* t = w.CreateObject("o")->AddComponent<Tracer>(&trace);
  int ticks = 0;
  auto loop = [](int* n) -> Routine {
    for (;;) {
      ++*n;
      co_await NextFrame{};
    }
  };
  t->StartRoutine(loop(&ticks));
  // Switches off the component and leaves its object active. That is the difference from the test
  // above, where the routine stops.
  t->SetEnabled(false);
  trace.clear();
  w.Step(0.016f);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "c.Update"), 0);
  // The first tick came at StartRoutine and the second from a Step taken while disabled.
  EXPECT_EQ(ticks, 2);
}

TEST(WorldLifecycle, DestroyRemovesAtEndOfFrameAndHandlesReadNone) {
  std::vector<std::string> trace;
  World w;
  GameObject* parent = w.CreateObject("p");
  GameObject* child = w.CreateObject("c", parent);
  auto* comp = child->AddComponent<Tracer>(&trace);
  // Handles are needed for the checks after the Step: by then the raw pointers dangle, while a Ref
  // to a removed target reads as false.
  Ref<GameObject> pref(parent), cref(child);
  Ref<Tracer> tref(comp);
  // Only the parent is named. The child and its component have to go with it, which cref, tref and
  // the object count confirm.
  w.Destroy(parent);
  EXPECT_TRUE(pref);  // still there until the frame ends
  trace.clear();
  w.Step(0.016f);
  EXPECT_FALSE(pref);
  EXPECT_FALSE(cref);
  EXPECT_FALSE(tref);
  EXPECT_EQ(trace.back(), "c.OnDestroy");
  EXPECT_EQ(w.ObjectCount(), 0u);
}

TEST(WorldLifecycle, DelayedDestroyWaitsForItsTime) {
  World w;
  Ref<GameObject> o(w.CreateObject("fx"));
  w.Destroy(o.Get(), 0.1f);
  // Four steps reach 0.08, short of the 0.1 delay. The fifth brings the time to 0.10 and the
  // object goes in that frame.
  for (int i = 0; i < 4; ++i) w.Step(0.02f);
  EXPECT_TRUE(o);
  w.Step(0.02f);
  EXPECT_FALSE(o);
}

TEST(WorldLifecycle, DestroyingAComponentLeavesItsObject) {
  std::vector<std::string> trace;
  World w;
  GameObject* o = w.CreateObject("o");
  auto* t = o->AddComponent<Tracer>(&trace);
  w.Destroy(t);
  w.Step(0.016f);
  EXPECT_EQ(o->GetComponent<Tracer>(), nullptr);
  EXPECT_EQ(trace.back(), "c.OnDestroy");
  w.Step(0.016f);  // the update list no longer holds it
}

TEST(WorldConstruction, SiblingsExistWhenAwakeRuns) {
  std::vector<std::string> trace;
  World w;
  struct Needs : Component {
    bool sawSibling = false;
    void Awake() override { sawSibling = gameObject().GetComponent<Tracer>() != nullptr; }
  };
  Needs* n;
  {
    // While this scope lives, Awake and OnEnable are held back. They run when it closes, once the
    // whole object has been put together.
    World::Construction c(w);
    GameObject* o = w.CreateObject("o");
    n = o->AddComponent<Needs>();
    o->AddComponent<Tracer>(&trace);
    EXPECT_TRUE(trace.empty());
  }
  // Needs was added before Tracer, so an Awake run straight from AddComponent would have found no
  // sibling.
  EXPECT_TRUE(n->sawSibling);
  EXPECT_EQ(trace, (std::vector<std::string>{"c.Awake", "c.OnEnable"}));
}

TEST(WorldTemplates, InstantiatePlacesTheCopyUnderItsParent) {
  World w;
  w.RegisterTemplate("Pickups/Heart", [](GameObject& o) { o.tag = "Pickup"; });
  GameObject* root = w.CreateObject("_Map");
  root->transform.SetPosition({10, 0, 0});
  // The position is given in world space. Under a root at x = 10, the world x of 12 becomes a
  // local x of 2. The copy is named after the last part of the template path, "Heart".
  GameObject* p = w.Instantiate("Pickups/Heart", {12, 3, 0}, 90, root);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "Heart");
  EXPECT_EQ(p->tag, "Pickup");
  EXPECT_EQ(p->parent(), root);
  EXPECT_EQ(p->transform.position(), Vec3(12, 3, 0));
  EXPECT_EQ(p->transform.localPosition(), Vec3(2, 3, 0));
  EXPECT_FLOAT_EQ(p->transform.rotation(), 90);
}

TEST(WorldTemplates, UnknownTemplateLogsOneErrorAndGivesNoObject) {
  World w;
  EXPECT_EQ(w.Instantiate("Pickups/Nothing"), nullptr);
  ASSERT_EQ(w.GetLog().Lines().size(), 1u);
  EXPECT_EQ(w.GetLog().Lines()[0].text, "The template 'Pickups/Nothing' cannot be found.");
}

TEST(WorldScenes, LoadReplacesSceneObjectsAndKeepsSurvivors) {
  std::vector<std::string> trace;
  World w;
  w.RegisterScene("Menu", [&](World& world) { world.CreateObject("MenuUI")->AddComponent<Tracer>(&trace, "menu"); });
  w.RegisterScene("Game", [&](World& world) { world.CreateObject("GameManager")->AddComponent<Tracer>(&trace, "gm"); });
  std::vector<std::string> hooks;
  w.onSceneLoadStarted.Subscribe([&](const std::string& s) { hooks.push_back("start " + s); });
  w.onSceneLoaded.Subscribe([&](const std::string& s) { hooks.push_back("loaded " + s); });
  GameObject* keeper = w.CreateObject("NetworkManager");
  // Exempts this object from the removal of scene objects when a scene is loaded.
  keeper->dontDestroyOnLoad = true;

  w.LoadScene("Menu");
  w.Step(0.016f);
  EXPECT_EQ(w.ActiveScene(), "Menu");
  ASSERT_NE(w.Find("MenuUI"), nullptr);
  w.LoadScene("Game");
  // LoadScene raises only the start hook right away. The old objects leave and the new scene is
  // built in the following Step, which then raises the loaded hook.
  EXPECT_EQ(hooks.back(), "start Game");
  trace.clear();
  w.Step(0.016f);
  EXPECT_EQ(w.Find("MenuUI"), nullptr);
  EXPECT_NE(w.Find("GameManager"), nullptr);
  EXPECT_NE(w.Find("NetworkManager"), nullptr);
  EXPECT_EQ(hooks, (std::vector<std::string>{"start Menu", "loaded Menu", "start Game", "loaded Game"}));
  // the old scene's objects were torn down before the new one was built
  auto pos = [&](const std::string& s) { return std::find(trace.begin(), trace.end(), s) - trace.begin(); };
  // An entry missing from the trace gets the position trace.size(), so a teardown that never
  // happened fails here too.
  EXPECT_LT(pos("menu.OnDestroy"), pos("gm.Awake"));
}

// The usual single-instance pattern: the first copy to wake takes the slot, and a later one
// destroys its whole object and leaves the slot alone. The slot is static, yet what it holds
// depends on the current world, so a World::Scope must be open around its use.
struct Single : Component {
  static inline InstSlot<Single> inst;
  void Awake() override {
    if (inst && inst.get() != this) {
      world().Destroy(&gameObject());
      return;
    }
    inst = this;
  }
};

TEST(WorldInstances, EachWorldHasItsOwnSingleInstance) {
  World a(WorldConfig{"a", 0, nullptr}), b(WorldConfig{"b", 0, nullptr});
  Single *sa, *sb;
  {
    // Makes a the current world until the block ends, so the Awake run by AddComponent fills a's
    // slot and not b's.
    World::Scope s(a);
    sa = a.CreateObject("s")->AddComponent<Single>();
  }
  {
    World::Scope s(b);
    sb = b.CreateObject("s")->AddComponent<Single>();
  }
  {
    World::Scope s(a);
    EXPECT_EQ(Single::inst.get(), sa);
  }
  {
    World::Scope s(b);
    EXPECT_EQ(Single::inst.get(), sb);
  }
  // With no world current there is no answer to give: the program stops.
  EXPECT_DEATH(Single::inst.get(), "no current world");
}

TEST(WorldInstances, AnInstanceSetFromAnotherWorldOrWithNoneCurrentStopsTheProgram) {
  World a(WorldConfig{"a", 0, nullptr}), b(WorldConfig{"b", 0, nullptr});
  Single* sa;
  {
    World::Scope s(a);
    sa = a.CreateObject("s")->AddComponent<Single>();
  }
  World::Scope s(b);
  EXPECT_DEATH(Single::inst = sa, "from another world");
  EXPECT_EQ(Single::inst.get(), nullptr);  // b's slot was never touched
  // Opened while the scope for b is still alive: the innermost scope decides which world is
  // current.
  World::Scope back(a);
  EXPECT_EQ(Single::inst.get(), sa);
}

TEST(WorldInstances, SecondCopyRemovesItselfAndRemovedInstanceReadsNone) {
  World w;
  World::Scope s(w);
  auto* first = w.CreateObject("s1")->AddComponent<Single>();
  GameObject* second = w.CreateObject("s2");
  second->AddComponent<Single>();
  // Destroy only marks the second object, so it takes a finished frame before Find stops returning
  // it.
  w.Step(0.016f);
  EXPECT_EQ(Single::inst.get(), first);
  EXPECT_EQ(w.Find("s2"), nullptr);
  w.Destroy(&first->gameObject());
  w.Step(0.016f);
  // Single never clears the slot itself. It reads as none because the instance it pointed to has
  // been removed.
  EXPECT_EQ(Single::inst.get(), nullptr);
}

TEST(WorldFind, FindsActiveObjectsByNameAndTag) {
  World w;
  GameObject* a = w.CreateObject("Tile");
  a->tag = "Ground";
  GameObject* b = w.CreateObject("Tile");
  b->tag = "Ground";
  // Shares its name and tag with a, so the two checks below pass only if inactive objects are
  // skipped.
  b->SetActive(false);
  EXPECT_EQ(w.Find("Tile"), a);
  EXPECT_EQ(w.FindAllWithTag("Ground").size(), 1u);
  GameObject* child = w.CreateObject("Icon", a);
  EXPECT_EQ(a->FindChild("Icon"), child);
  EXPECT_EQ(a->FindChild("Nope"), nullptr);
}

TEST(Transform, ComposesParentScaleRotationAndTranslation) {
  World w;
  GameObject* p = w.CreateObject("p");
  p->transform.SetLocalPosition({1, 1, 0});
  p->transform.SetLocalScale({2, 2, 1});
  p->transform.SetLocalRotation(90);
  GameObject* c = w.CreateObject("c", p);
  c->transform.SetLocalPosition({1, 0, 0});
  // Scale comes first, then rotation, then translation: (1, 0) doubles to (2, 0), turns by 90
  // degrees to (0, 2) and moves by (1, 1) to (1, 3).
  EXPECT_EQ(c->transform.position(), Vec3(1, 3, 0));
  c->transform.SetPosition({5, 1, 0});
  // The same steps undone in reverse: (5, 1) minus (1, 1) is (4, 0), turned back by 90 degrees it
  // is (0, -4), and halved it is (0, -2).
  EXPECT_EQ(c->transform.localPosition(), Vec3(0, -2, 0));
  EXPECT_EQ(c->transform.lossyScale(), Vec3(2, 2, 1));
  // reparenting keeps the world position
  c->SetParent(nullptr);
  EXPECT_EQ(c->transform.position(), Vec3(5, 1, 0));
}

TEST(Transform, RefusesACycle) {
  World w;
  GameObject* a = w.CreateObject("a");
  GameObject* b = w.CreateObject("b", a);
  // b is already a child of a, so this would close a loop. The call leaves a without a parent and
  // logs one line.
  a->SetParent(b);
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(w.GetLog().Lines().size(), 1u);
}

TEST(GetComponent, SearchesChildrenDepthFirstAndSkipsInactive) {
  std::vector<std::string> trace;
  World w;
  GameObject* root = w.CreateObject("r");
  GameObject* a = w.CreateObject("a", root);
  GameObject* b = w.CreateObject("b", root);
  auto* ta = a->AddComponent<Tracer>(&trace, "a");
  auto* tb = b->AddComponent<Tracer>(&trace, "b");
  EXPECT_EQ(root->GetComponentInChildren<Tracer>(), ta);
  a->SetActive(false);
  EXPECT_EQ(root->GetComponentInChildren<Tracer>(), tb);
  // Passing true lets inactive objects take part, and a comes first again because it was added to
  // the root before b.
  EXPECT_EQ(root->GetComponentInChildren<Tracer>(true), ta);
  EXPECT_EQ(root->GetComponentsInChildren<Tracer>(true).size(), 2u);
}

}  // namespace
}  // namespace qm
