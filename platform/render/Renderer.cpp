/*
 * Chooses a window or an offscreen target and draws the world into it once a frame. Render clears,
 * draws the sorted drawables through the main camera, draws the screen layers on top, flushes the
 * painter and then serves waiting captures. EndFrame presents afterwards, so captures read the
 * frame before it is shown. Drawables and layers are held as plain pointers that the renderer does
 * not own.
 */
#include "platform/render/Renderer.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/engine/GameObject.h"
#include "platform/render/Camera.h"
#include "platform/render/CameraList.h"
#include "platform/render/OffscreenTarget.h"
#include "platform/render/Png.h"
#include "platform/render/WindowTarget.h"
#include "platform/render/WorldDrawable.h"
#include "platform/resources/Resources.h"

namespace qm {

namespace {
void Say(Log* log, LogLevel level, const std::string& text) {
  if (log) {
    level == LogLevel::Error ? log->Error(text) : log->Info(text);
  } else {
    level == LogLevel::Error ? LogError(text) : LogInfo(text);
  }
}

// SDL would try (and slowly fail) to reach a display that is not there.
bool DisplayLikely() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) return false;
#if defined(__linux__)
  // The display variables matter only when no driver is named, and an empty value counts as unset.
  // A named driver such as "kmsdrm" needs neither of them.
  if (!driver || !*driver) {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!wl || !*wl)) return false;
  }
#endif
  return true;
}

std::string RootOr(std::string root) { return root.empty() ? Resources::DefaultRoot() : root; }
}  // namespace

// `target_` is declared before `sdl_`, so it already holds the moved target when `sdl_` is read
// from it. The painter reports to `fallbackLog_` until the first Render gives it the world's log.
Renderer::Renderer(std::unique_ptr<RenderTarget> target, std::string contentRoot, bool ownsVideo)
    : target_(std::move(target)), ownsVideo_(ownsVideo), sdl_(target_->Sdl()) {
  painter_ = std::make_unique<Painter>(sdl_, fallbackLog_, RootOr(std::move(contentRoot)), target_->Surface());
}

Renderer::~Renderer() {
  // Clears the back pointers so no drawable keeps the address of a dead renderer.
  for (WorldDrawable* d : drawables_) d->renderer_ = nullptr;
  // The painter was given the target's SDL renderer and surface, so it goes first. Both are reset
  // by hand because members would otherwise outlive the video shutdown below.
  painter_.reset();
  target_.reset();
  if (ownsVideo_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::unique_ptr<Renderer> Renderer::Create(const RendererConfig& config, Log* log) {
  if (!config.headless && DisplayLikely()) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
      std::string error;
      if (auto w = WindowTarget::Create(config.title, config.width, config.height, config.fullscreen, config.vsync, &error))
        return std::unique_ptr<Renderer>(new Renderer(std::move(w), config.contentRoot, true));
      // Balances the successful init above. On the window path the renderer takes over this duty
      // through `ownsVideo`.
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      Say(log, LogLevel::Info, "No window could be opened (" + error + "); drawing offscreen.");
    } else {
      Say(log, LogLevel::Info, std::string("No display is available (") + SDL_GetError() + "); drawing offscreen.");
    }
  }
  auto r = CreateOffscreen(config.width, config.height, config.contentRoot);
  if (!r) Say(log, LogLevel::Error, std::string("The offscreen render target cannot be made: ") + SDL_GetError());
  return r;
}

std::unique_ptr<Renderer> Renderer::CreateOffscreen(int width, int height, std::string contentRoot) {
  auto t = OffscreenTarget::Create(width, height);
  if (!t) return nullptr;
  return std::unique_ptr<Renderer>(new Renderer(std::move(t), std::move(contentRoot), false));
}

Renderer* Renderer::Get() {
  World* w = World::Current();
  return w ? w->GetService<Renderer>() : nullptr;
}

void Renderer::Resize(int width, int height) {
  // True means the old SDL renderer is gone, so the painter must be reset even if the new pointer
  // compares equal.
  if (target_->Resize(width, height)) {
    sdl_ = target_->Sdl();
    painter_->Reset(sdl_, target_->Surface());
  }
}

void Renderer::Add(WorldDrawable* d) {
  // The back pointer doubles as the membership mark, so adding twice leaves one entry without a
  // search.
  if (d->renderer_ == this) return;
  d->renderer_ = this;
  drawables_.push_back(d);
}

void Renderer::Remove(WorldDrawable* d) {
  if (d->renderer_ != this) return;
  d->renderer_ = nullptr;
  std::erase(drawables_, d);
}

void Renderer::AddLayer(RenderLayer* layer) {
  if (std::find(layers_.begin(), layers_.end(), layer) == layers_.end()) layers_.push_back(layer);
}

void Renderer::RemoveLayer(RenderLayer* layer) { std::erase(layers_, layer); }

// Components enabled before the renderer was added never saw it.
void Renderer::JoinExisting(World& world) {
  // Makes this scan run once, at the first Render. Components that already joined are not doubled,
  // since Add and AddLayer ignore repeats, and one that is both kinds joins both lists.
  joined_ = true;
  for (GameObject* root : world.RootObjects())
    for (Component* c : root->GetComponentsInChildren<Component>()) {
      if (!c->isActiveAndEnabled()) continue;
      if (auto* d = dynamic_cast<WorldDrawable*>(c)) Add(d);
      if (auto* l = dynamic_cast<RenderLayer*>(c)) AddLayer(l);
    }
}

void Renderer::Render(World& world) {
  if (!joined_) JoinExisting(world);
  painter_->SetLog(world.GetLog());
  const int w = target_->Width(), h = target_->Height();

  CameraList* cams = world.GetService<CameraList>();
  Camera* cam = cams ? cams->Main() : nullptr;
  painter_->Clear((cam ? cam->backgroundColor : clearColor).ToBytes());

  if (cam) {
    cam->pixelWidth_ = w;
    cam->pixelHeight_ = h;
    RenderView view{*painter_, cam->transform().position().xy(), cam->PixelsPerUnit(h), w, h};
    // Sorting a copy keeps `drawables_` in joining order and lets Add or Remove run during a Draw
    // without upsetting the loop. The sort is stable: orders 5, 0, 5 draw as second, first, third.
    drawOrder_.assign(drawables_.begin(), drawables_.end());
    std::stable_sort(drawOrder_.begin(), drawOrder_.end(),
                     [](const WorldDrawable* a, const WorldDrawable* b) { return a->sortingOrder < b->sortingOrder; });
    for (WorldDrawable* d : drawOrder_)
      if (d->isActiveAndEnabled()) d->Draw(view);
  }

  // Layers are drawn even without a camera, from a copy for the same reason.
  std::vector<RenderLayer*> layers = layers_;
  std::stable_sort(layers.begin(), layers.end(),
                   [](const RenderLayer* a, const RenderLayer* b) { return a->LayerOrder() < b->LayerOrder(); });
  for (RenderLayer* l : layers) l->DrawLayer(*painter_, w, h);
  painter_->Flush();

  ++frames_;
  if (!captures_.empty()) {
    Image frame = CaptureFrame();
    std::vector<std::function<void(const Image&)>> done;
    // Emptied before the callbacks run, so one that asks for another capture is queued for the
    // next frame instead of growing the list being walked.
    done.swap(captures_);
    for (auto& fn : done) fn(frame);
  }
}

void Renderer::EndFrame(World& world) {
  target_->Present();
  painter_->EndFrame(world.FrameCount());
}

bool Renderer::SavePng(const std::string& path) {
  std::string error;
  if (Png::Write(path, CaptureFrame(), &error)) return true;
  Say(World::Current() ? &World::Current()->GetLog() : nullptr, LogLevel::Error,
      "The screenshot '" + path + "' cannot be written: " + error + ".");
  return false;
}

void Renderer::CaptureAtEndOfFrame(std::function<void(const Image&)> done) { captures_.push_back(std::move(done)); }

}  // namespace qm
