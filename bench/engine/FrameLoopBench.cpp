// The frame loop's own cost: 10,000 active objects with one trivial
// per-frame component each, against a plain loop of virtual calls over the
// same number of objects, in the same run. Goal: at most 2x the plain loop.
// Reported beside it, without a goal: the same scene while one component is
// switched off and on every frame, from outside the frame and from another
// component's Update (each switch looks its component up in the lists).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/engine/World.h"

namespace {

constexpr int kObjects = 10000;
constexpr int kFrames = 200;
constexpr int kRounds = 9;

volatile int gSink = 0;

struct Counter : qm::Component {
  int n = 0;
  void Update() override { ++n; }
};

// First in the order: flips one of the counters every frame.
struct Toggler : qm::Component {
  qm::Component* target = nullptr;
  void Update() override { target->SetEnabled(!target->enabled()); }
};

struct Scene {
  std::unique_ptr<qm::World> world = std::make_unique<qm::World>();
  std::vector<Counter*> counters;
  explicit Scene(bool withToggler) {
    Toggler* toggler = withToggler ? world->CreateObject("t")->AddComponent<Toggler>() : nullptr;
    for (int i = 0; i < kObjects; ++i) counters.push_back(world->CreateObject("o")->AddComponent<Counter>());
    if (toggler) toggler->target = counters[kObjects / 2];
    world->Step(0.001f);  // first activation
  }
};

struct PlainBase {
  virtual ~PlainBase() = default;
  virtual void Update() = 0;
};
struct PlainCounter : PlainBase {
  int n = 0;
  void Update() override { ++n; }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double TimeNsPerObjectFrame(F&& frame) {
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < kFrames; ++f) frame();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / (double(kFrames) * kObjects);
}

}  // namespace

int main() {
  Scene steady(false), toggledBetween(false), toggledInside(true);
  Counter* flipped = toggledBetween.counters[kObjects / 2];

  std::vector<std::unique_ptr<PlainBase>> plain;
  for (int i = 0; i < kObjects; ++i) plain.push_back(std::make_unique<PlainCounter>());

  // dt below the fixed step so no physics step runs: this measures the loop itself.
  std::vector<double> engine, baseline, between, inside;
  for (int r = 0; r < kRounds; ++r) {
    engine.push_back(TimeNsPerObjectFrame([&] { steady.world->Step(0.001f); }));
    baseline.push_back(TimeNsPerObjectFrame([&] {
      for (auto& p : plain) p->Update();
    }));
    between.push_back(TimeNsPerObjectFrame([&] {
      flipped->SetEnabled(!flipped->enabled());
      toggledBetween.world->Step(0.001f);
    }));
    inside.push_back(TimeNsPerObjectFrame([&] { toggledInside.world->Step(0.001f); }));
  }
  gSink = steady.counters[0]->n + toggledBetween.counters[0]->n + toggledInside.counters[0]->n;
  double e = Median(engine), b = Median(baseline), tb = Median(between), ti = Median(inside);
  std::printf("frame loop: %d objects, %.2f ns per object per frame (%.1f us per frame)\n", kObjects, e,
              e * kObjects / 1000.0);
  std::printf("plain virtual loop: %.2f ns per object per frame\n", b);
  std::printf("ratio: %.2fx (goal <= 2x)\n", e / b);
  std::printf("one component toggled between frames: %.2f ns per object per frame (%.2fx)\n", tb, tb / b);
  std::printf("one component toggled by another's Update: %.2f ns per object per frame (%.2fx)\n", ti, ti / b);
  std::printf("BENCH name=engine_frame_per_object value=%.2f unit=ns baseline=%.2f goal=<=2x\n", e, b);
  std::printf("BENCH name=engine_frame_toggled_between value=%.2f unit=ns baseline=%.2f goal=-\n", tb, b);
  std::printf("BENCH name=engine_frame_toggled_inside value=%.2f unit=ns baseline=%.2f goal=-\n", ti, b);
  return 0;
}
