// Frame cost of the renderer at 1280x720 offscreen (SDL's software renderer,
// one core): the render demo topped up to 200 sprites, with 50 particles
// and the full interface, against a same-run baseline that only clears and
// copies one full-screen texture. Goals: median frame <= 8 ms and <= 4x the
// baseline. Also prints the same scene in a world without a renderer.
//
// The machine is shared, so the frames and the baseline are timed in
// alternating rounds: a busy spell slows both rather than one of them.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/tool/RenderDemoScene.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"
#include "platform/render/ParticleEffect.h"
#include "platform/render/Renderer.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/ui/UIBehaviour.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kSprites = 200;
constexpr int kParticles = 50;
constexpr int kWarmup = 30;
constexpr int kRounds = 10;
constexpr int kFramesPerRound = 30;
constexpr int kFrames = kRounds * kFramesPerRound;
constexpr float kDt = 1.0f / 60.0f;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Load {
  int sprites = 0, particles = 0, widgets = 0;
};

// The demo's own effects come and go; one steady effect of exactly 50
// long-lived particles stands in for them so every frame draws the same.
Load Build(qm::World& w) {
  Load load;
  load.sprites = qm::tool::BuildRenderDemo(w);
  qm::World::Scope scope(w);
  qm::Random& rnd = w.GetRandom();
  for (; load.sprites < kSprites; ++load.sprites) {
    qm::GameObject* o = w.CreateObject("Filler");
    o->transform.SetPosition({rnd.Range(-9.5f, 9.5f), rnd.Range(-3.0f, 5.0f), 0});
    o->AddComponent<qm::SpriteRenderer>(qm::Sprite::FromPath(load.sprites % 2 ? "Sprites/Gem" : "Sprites/Star"));
  }
  for (qm::GameObject* root : w.RootObjects())
    if (root->GetComponent<qm::ParticleEffect>()) w.Destroy(root);
  qm::ParticleEffectDef steady;
  steady.duration = 1e6f;
  steady.burst = kParticles;
  steady.lifetime = 1e6f;
  steady.lifetimeJitter = 0;
  steady.speedMin = steady.speedMax = 0;
  steady.spawnRadius = 3;
  steady.startColor = qm::Color::FromBytes(255, 210, 90);
  steady.endColor = steady.startColor;
  steady.startSize = steady.endSize = 0.3f;
  steady.sprite = qm::Sprite::FromPath("Sprites/Spark");
  qm::ParticleEffect::Spawn(w, steady, {0, 1, 0});
  return load;
}

void TimeFrames(qm::World& w, int count, std::vector<double>* times) {
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    w.Step(kDt);
    if (times) times->push_back(Ms(Clock::now() - t0));
  }
}

// Clear and one full-screen copy, on a target of its own.
class Baseline {
 public:
  Baseline() {
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    r_ = SDL_CreateSoftwareRenderer(surface_);
    t_ = SDL_CreateTexture(r_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kWidth, kHeight);
    std::vector<Uint32> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xff000000u | static_cast<Uint32>(i * 2654435761u >> 8);
    SDL_UpdateTexture(t_, nullptr, pixels.data(), kWidth * 4);
  }
  ~Baseline() {
    SDL_DestroyTexture(t_);
    SDL_DestroyRenderer(r_);
    SDL_FreeSurface(surface_);
  }
  void Time(int count, std::vector<double>* times) {
    for (int i = 0; i < count; ++i) {
      auto t0 = Clock::now();
      SDL_SetRenderDrawColor(r_, 24, 20, 37, 255);
      SDL_RenderClear(r_);
      SDL_RenderCopy(r_, t_, nullptr, nullptr);
      SDL_RenderFlush(r_);
      if (times) times->push_back(Ms(Clock::now() - t0));
    }
  }

 private:
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* r_ = nullptr;
  SDL_Texture* t_ = nullptr;
};

}  // namespace

int main() {
  qm::WorldConfig config;
  config.name = "bench";
  config.seed = 99;

  qm::World drawn(config);
  qm::Renderer& renderer = drawn.AddService(qm::Renderer::CreateOffscreen(kWidth, kHeight));
  Load load = Build(drawn);
  Baseline base;
  TimeFrames(drawn, kWarmup, nullptr);
  base.Time(kWarmup, nullptr);
  std::vector<double> frames, bases;
  for (int round = 0; round < kRounds; ++round) {
    TimeFrames(drawn, kFramesPerRound, &frames);
    base.Time(kFramesPerRound, &bases);
  }
  double frame = Median(frames);
  double baseline = Median(bases);
  std::size_t live = 0;
  for (qm::GameObject* root : drawn.RootObjects())
    if (auto* e = root->GetComponent<qm::ParticleEffect>()) live += e->LiveParticles();
  for (qm::GameObject* root : drawn.RootObjects()) load.widgets += static_cast<int>(root->GetComponentsInChildren<qm::UIBehaviour>().size());

  qm::World headless(config);
  Build(headless);
  TimeFrames(headless, kWarmup, nullptr);
  std::vector<double> bares;
  TimeFrames(headless, kFrames, &bares);
  double bare = Median(bares);

  std::printf("bench-render: %dx%d offscreen, %d sprites, %zu particles, %d interface components, %zu draw calls/frame\n",
              kWidth, kHeight, load.sprites, live, load.widgets,
              static_cast<std::size_t>(renderer.GetPainter().DrawCalls() / renderer.FramesRendered()));
  std::printf("  frame (median of %d)            %7.3f ms   goal <= 8 ms\n", kFrames, frame);
  std::printf("  baseline: clear + 1 full copy  %7.3f ms\n", baseline);
  std::printf("  ratio                          %7.2fx     goal <= 4x\n", frame / baseline);
  std::printf("BENCH name=offscreen_frame_1280x720 value=%.3f unit=ms baseline=%.3f goal=<=4x\n", frame, baseline);
  std::printf("BENCH name=offscreen_frame_1280x720_abs value=%.3f unit=ms baseline=- goal=<=8\n", frame);
  std::printf("  same scene, no renderer        %7.3f ms\n", bare);
  return 0;
}
