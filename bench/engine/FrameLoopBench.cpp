// The frame loop's own cost: 10,000 active objects with one trivial
// per-frame component each, against a plain loop of virtual calls over the
// same number of objects, in the same run. Goal: at most 2x the plain loop.
// Reported beside it, without a goal: the same scene while one component is
// switched off and on every frame, from outside the frame and from another
// component's Update (each switch goes straight to its component's entries,
// so these stay at the steady figure however large the world).
// `bench-engine --objects N` runs the same with N objects instead, to show
// how the figures grow with the world.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/engine/World.h"

namespace {

constexpr int kDefaultObjects = 10000;
int gObjects = kDefaultObjects;  // --objects N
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

// A world of its own for a switched scene, made after the main figure's.
struct Scene {
  qm::World world;
  std::vector<Counter*> counters;
  explicit Scene(bool withToggler) {
    Toggler* toggler = withToggler ? world.CreateObject("t")->AddComponent<Toggler>() : nullptr;
    for (int i = 0; i < gObjects; ++i) counters.push_back(world.CreateObject("o")->AddComponent<Counter>());
    if (toggler) toggler->target = counters[gObjects / 2];
    world.Step(0.001f);  // first activation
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

// Placed as the engine's own loop is, so the linker's choice does not move
// the ratio (docs/PERFORMANCE.md, "Engine frame").
[[gnu::noinline, gnu::aligned(64)]] void PlainFrame(std::vector<std::unique_ptr<PlainBase>>& plain) {
  for (auto& p : plain) p->Update();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double TimeNsPerObjectFrame(F&& frame) {
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < kFrames; ++f) frame();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / (double(kFrames) * gObjects);
}

struct Figures {
  double frame, plain;  // medians, ns per object per frame
};

// Rounds of the frame and of the plain loop in turn.
template <class F>
Figures Race(std::vector<std::unique_ptr<PlainBase>>& plain, F&& frame) {
  std::vector<double> engine, baseline;
  for (int r = 0; r < kRounds; ++r) {
    engine.push_back(TimeNsPerObjectFrame(frame));
    baseline.push_back(TimeNsPerObjectFrame([&] { PlainFrame(plain); }));
  }
  return {Median(engine), Median(baseline)};
}

// The object count from `--objects N`; false (after a usage line) for
// anything else.
bool ReadArgs(int argc, char** argv) {
  if (argc == 1) return true;
  if (argc == 3 && std::strcmp(argv[1], "--objects") == 0) {
    const char* end = argv[2] + std::strlen(argv[2]);
    int n = 0;
    auto [ptr, ec] = std::from_chars(argv[2], end, n);
    if (ec == std::errc() && ptr == end && n >= 2) {
      gObjects = n;
      return true;
    }
  }
  std::fprintf(stderr, "usage: bench-engine [--objects N]   (N at least 2, default 10000)\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ReadArgs(argc, argv)) return 2;
  qm::World world;
  std::vector<Counter*> counters;
  for (int i = 0; i < gObjects; ++i) counters.push_back(world.CreateObject("o")->AddComponent<Counter>());
  world.Step(0.001f);  // first activation

  std::vector<std::unique_ptr<PlainBase>> plain;
  for (int i = 0; i < gObjects; ++i) plain.push_back(std::make_unique<PlainCounter>());

  // dt below the fixed step so no physics step runs: this measures the loop itself.
  const Figures steady = Race(plain, [&] { world.Step(0.001f); });
  gSink = counters[0]->n;

  // The switched scenes each run on their own afterwards, so the main
  // figure is measured as it always was.
  Figures between, inside;
  {
    Scene s(false);
    Counter* flipped = s.counters[gObjects / 2];
    between = Race(plain, [&] {
      flipped->SetEnabled(!flipped->enabled());
      s.world.Step(0.001f);
    });
    gSink = s.counters[0]->n;
  }
  {
    Scene s(true);
    inside = Race(plain, [&] { s.world.Step(0.001f); });
    gSink = s.counters[0]->n;
  }

  const double e = steady.frame, b = steady.plain;
  std::printf("frame loop: %d objects, %.2f ns per object per frame (%.1f us per frame)\n", gObjects, e,
              e * gObjects / 1000.0);
  std::printf("plain virtual loop: %.2f ns per object per frame\n", b);
  std::printf("ratio: %.2fx (goal <= 2x)\n", e / b);
  std::printf("one component switched between frames: %.2f ns per object per frame (%.2fx its plain loop)\n",
              between.frame, between.frame / between.plain);
  std::printf("one component switched by another's Update: %.2f ns per object per frame (%.2fx its plain loop)\n",
              inside.frame, inside.frame / inside.plain);
  // Another size gets names of its own, so its lines never pass for the usual ones.
  char size[16] = "";
  if (gObjects != kDefaultObjects) std::snprintf(size, sizeof size, "_%d", gObjects);
  std::printf("BENCH name=engine_frame_per_object%s value=%.2f unit=ns baseline=%.2f goal=<=2x\n", size, e, b);
  std::printf("BENCH name=engine_frame_switched_between%s value=%.2f unit=ns baseline=%.2f goal=-\n", size,
              between.frame, between.plain);
  std::printf("BENCH name=engine_frame_switched_inside%s value=%.2f unit=ns baseline=%.2f goal=-\n", size,
              inside.frame, inside.plain);
  return 0;
}
