// The frame loop's own cost: 10,000 active objects with one trivial
// per-frame component each, against a plain loop of virtual calls over the
// same number of objects, in the same run. Goal: at most 2x the plain loop.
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
  qm::World world;
  std::vector<Counter*> counters;
  for (int i = 0; i < kObjects; ++i) counters.push_back(world.CreateObject("o")->AddComponent<Counter>());
  world.Step(0.001f);  // first activation

  std::vector<std::unique_ptr<PlainBase>> plain;
  for (int i = 0; i < kObjects; ++i) plain.push_back(std::make_unique<PlainCounter>());

  // dt below the fixed step so no physics step runs: this measures the loop itself.
  std::vector<double> engine, baseline;
  for (int r = 0; r < kRounds; ++r) {
    engine.push_back(TimeNsPerObjectFrame([&] { world.Step(0.001f); }));
    baseline.push_back(TimeNsPerObjectFrame([&] {
      for (auto& p : plain) p->Update();
    }));
  }
  gSink = counters[0]->n;
  double e = Median(engine), b = Median(baseline);
  std::printf("frame loop: %d objects, %.2f ns per object per frame (%.1f us per frame)\n", kObjects, e,
              e * kObjects / 1000.0);
  std::printf("plain virtual loop: %.2f ns per object per frame\n", b);
  std::printf("ratio: %.2fx (goal <= 2x)\n", e / b);
  std::printf("BENCH name=engine_frame_per_object value=%.2f unit=ns baseline=%.2f goal=<=2x\n", e, b);
  return 0;
}
