/*
 * Steps a world in 0.1 s frames and checks when timers fire and when coroutine routines resume,
 * then tests events on their own without a world. A routine runs up to its first wait inside
 * StartRoutine and continues from later steps, so the tests count frames to pin down the moment.
 * Timers and routines started through a component are tied to it, and several tests check that
 * they stop with it or on its request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/World.h"

namespace qm {
namespace {

struct Host : Component {};

class Clocked : public ::testing::Test {
 protected:
  // Steps whole frames of 0.1 s so times land exactly on frame boundaries.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) w.Step(0.1f);
  }
  World w;
  // Initialised from w, so w must stay declared above it.
  Host* host = w.CreateObject("host")->AddComponent<Host>();
};

TEST_F(Clocked, OneShotRunsOnceWhenDue) {
  int runs = 0;
  w.After(0.3f, [&] { ++runs; });
  Frames(2);
  EXPECT_EQ(runs, 0);
  Frames(1);
  EXPECT_EQ(runs, 1);
  Frames(5);
  EXPECT_EQ(runs, 1);
}

TEST_F(Clocked, CancelledTimerNeverRuns) {
  int runs = 0;
  TimerId id = w.After(0.2f, [&] { ++runs; });
  Frames(1);
  w.Cancel(id);
  Frames(5);
  EXPECT_EQ(runs, 0);
}

TEST_F(Clocked, RepeatingRunsFirstAfterDelayThenEveryPeriod) {
  std::vector<float> at;
  // Nine frames reach 0.9 s: runs at 0.2, 0.2 + 0.3 = 0.5 and 0.8, with the next not due until
  // 1.1.
  w.Every(0.2f, 0.3f, [&] { at.push_back(w.Time()); });
  Frames(9);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_NEAR(at[0], 0.2f, 1e-5);
  EXPECT_NEAR(at[1], 0.5f, 1e-5);
  EXPECT_NEAR(at[2], 0.8f, 1e-5);
}

TEST_F(Clocked, TimersOfARemovedComponentStop) {
  int runs = 0;
  host->InvokeRepeating([&] { ++runs; }, 0.1f, 0.1f);
  Frames(2);
  EXPECT_EQ(runs, 2);
  w.Destroy(&host->gameObject());
  Frames(3);
  EXPECT_EQ(runs, 3);  // the object lives until the end of the frame it was destroyed in
  EXPECT_EQ(w.PendingTimers(), 0u);
}

TEST_F(Clocked, CancelAllInvokesStopsOnlyThatComponent) {
  int mine = 0, other = 0;
  auto* second = w.CreateObject("b")->AddComponent<Host>();
  host->Invoke([&] { ++mine; }, 0.1f);
  second->Invoke([&] { ++other; }, 0.1f);
  host->CancelAllInvokes();
  Frames(1);
  EXPECT_EQ(mine, 0);
  EXPECT_EQ(other, 1);
}

TEST_F(Clocked, RoutineRunsToFirstWaitAtOnceThenResumesAfterSeconds) {
  std::vector<std::string> trace;
  // The trace is passed as a parameter because parameters are copied into the coroutine's own
  // frame. A capture would stay in the lambda object and dangle if the routine outlived it.
  auto r = [](std::vector<std::string>* t) -> Routine {
    t->push_back("begin");
    co_await WaitSeconds{0.25f};
    t->push_back("after");
  };
  host->StartRoutine(r(&trace));
  EXPECT_EQ(trace, (std::vector<std::string>{"begin"}));
  // The wait of 0.25 s ends between frames: at 0.2 s it is still running, and the frame at 0.3 s
  // resumes it.
  Frames(2);
  EXPECT_EQ(trace.size(), 1u);
  Frames(1);
  EXPECT_EQ(trace.back(), "after");
  EXPECT_EQ(w.RunningRoutines(), 0u);
}

TEST_F(Clocked, WaitOfZeroSecondsStillWaitsForTheNextFrame) {
  int stage = 0;
  auto r = [](int* s) -> Routine {
    co_await WaitSeconds{0};
    *s = 1;
  };
  // The timer starts the routine from inside a frame, where a zero wait could otherwise be over
  // before that same frame ends.
  w.After(0, [&] { host->StartRoutine(r(&stage)); });
  Frames(1);
  EXPECT_EQ(stage, 0);
  Frames(1);
  EXPECT_EQ(stage, 1);
}

struct Renders : System {
  std::vector<std::string>* trace;
  void Render(World&) override { trace->push_back("render"); }
  void EndFrame(World&) override { trace->push_back("flush"); }
};

TEST_F(Clocked, EndOfFrameResumesAfterRenderAndBeforeFlush) {
  std::vector<std::string> trace;
  auto sys = std::make_unique<Renders>();
  // Must be set before a frame runs, since both callbacks write through it, and before the move
  // below, which leaves sys empty.
  sys->trace = &trace;
  w.AddService(std::move(sys));
  auto r = [](std::vector<std::string>* t) -> Routine {
    co_await EndOfFrame{};
    t->push_back("capture");
    // A second wait made at the end of a frame belongs to the next frame, so capture2 follows the
    // second render.
    co_await EndOfFrame{};
    t->push_back("capture2");
  };
  host->StartRoutine(r(&trace));
  Frames(2);
  EXPECT_EQ(trace, (std::vector<std::string>{"render", "capture", "flush", "render", "capture2", "flush"}));
}

TEST_F(Clocked, StoppedRoutineNeverResumes) {
  int count = 0;
  auto r = [](int* c) -> Routine {
    for (;;) {
      ++*c;
      co_await NextFrame{};
    }
  };
  RoutineId id = host->StartRoutine(r(&count));
  Frames(2);
  host->StopRoutine(id);
  Frames(2);
  // One count comes from StartRoutine itself and one from each of the two frames before the stop.
  EXPECT_EQ(count, 3);
}

TEST_F(Clocked, RoutineOnInactiveObjectIsRefusedWithOneLine) {
  auto r = []() -> Routine { co_return; };
  host->gameObject().SetActive(false);
  // An id of 0 means that no routine was started.
  EXPECT_EQ(host->StartRoutine(r()), 0u);
  EXPECT_EQ(w.GetLog().Lines().size(), 1u);
}

TEST(Events, ListenersRunInOrderAndMayUnsubscribeDuringTheRun) {
  Event<int> e;
  std::vector<std::string> trace;
  EventToken second = 0;
  e.Subscribe([&](int v) {
    trace.push_back("first " + std::to_string(v));
    // Removes second before its turn, so it is skipped in this very run. On the second Invoke the
    // token is already gone and the call changes nothing.
    e.Unsubscribe(second);
  });
  second = e.Subscribe([&](int) { trace.push_back("second"); });
  // Declared first and captured by reference, because the token is known only once Subscribe has
  // returned.
  EventToken third = 0;
  third = e.Subscribe([&](int) {
    trace.push_back("third");
    e.Unsubscribe(third);
    // A listener added during a run is first called by the next Invoke.
    e.Subscribe([&](int) { trace.push_back("late"); });
  });
  e.Invoke(7);
  EXPECT_EQ(trace, (std::vector<std::string>{"first 7", "third"}));
  trace.clear();
  e.Invoke(8);
  EXPECT_EQ(trace, (std::vector<std::string>{"first 8", "late"}));
  EXPECT_EQ(e.Count(), 2u);
}

TEST(Events, NoArgumentEvent) {
  Event<> e;
  int n = 0;
  EventToken t = e.Subscribe([&] { ++n; });
  e.Invoke();
  e.Unsubscribe(t);
  e.Invoke();
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace qm
