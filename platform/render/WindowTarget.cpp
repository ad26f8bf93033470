/*
 * Opens an SDL window with a renderer on it and answers questions about its size and display.
 * Create chooses the driver hints first, then makes the window, then the renderer, and gives out
 * the object only when both exist. Sizes come in two units: Width and Height are in pixels, while
 * the window itself is measured in points.
 */
#include "platform/render/WindowTarget.h"

#include <SDL.h>

#include <cstdlib>
#include <filesystem>

#include "platform/engine/Log.h"

namespace qm {

namespace {

// Without a GPU, SDL's accelerated renderer runs on a software OpenGL whose
// compiler alone costs tens of megabytes and is slower than SDL's own
// software renderer. Linux exposes every GPU as a render node.
bool HasGpuRenderNode() {
#ifdef __linux__
  // With an error code, a missing /dev/dri gives an empty listing instead of an exception, and so
  // counts as no GPU.
  std::error_code ec;
  // A prefix test: "renderD128" matches, "card0" does not.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
#else
  return true;
#endif
}

void PreferSoftwareWithoutGpu() {
  // The player's own choice of driver wins.
  if (std::getenv("SDL_RENDER_DRIVER") || std::getenv("SDL_FRAMEBUFFER_ACCELERATION")) return;
  if (HasGpuRenderNode()) return;
  // SDL's software renderer draws through the window's framebuffer, which SDL may itself put on an
  // accelerated renderer. This hint keeps it from doing so.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  LogInfo("No GPU found: drawing with the software renderer.");
}

}  // namespace

std::unique_ptr<WindowTarget> WindowTarget::Create(const std::string& title, int width, int height, bool fullscreen,
                                                   bool vsync, std::string* error) {
  std::unique_ptr<WindowTarget> t(new WindowTarget());
  // Phones turn either way; the interface scales to whichever shape it gets.
  SDL_SetHint(SDL_HINT_ORIENTATIONS, "LandscapeLeft LandscapeRight Portrait PortraitUpsideDown");
  // Has to come before the window and renderer are made, as SDL reads these hints while creating
  // them.
  PreferSoftwareWithoutGpu();
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  t->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
  if (!t->window_) {
    // Read before returning, because the return destroys `t`, and the SDL calls made there could
    // change the error text.
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  Uint32 rflags = SDL_RENDERER_ACCELERATED | (vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
  t->renderer_ = SDL_CreateRenderer(t->window_, -1, rflags);
  // The second try asks for no vsync, so Present may not wait for the display even when `vsync`
  // was given.
  if (!t->renderer_) t->renderer_ = SDL_CreateRenderer(t->window_, -1, SDL_RENDERER_SOFTWARE);
  if (!t->renderer_) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  return t;
}

// The renderer draws into the window, so it goes first. Either may be null after a failed Create.
WindowTarget::~WindowTarget() {
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
}

int WindowTarget::Width() const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  return w;
}

int WindowTarget::Height() const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  return h;
}

// Output pixels over window points: 1600 pixels across an 800-point window give 2. A window
// without width gives 1 and avoids dividing by zero.
float WindowTarget::PixelsPerPoint() const {
  int points = 0, h = 0;
  SDL_GetWindowSize(window_, &points, &h);
  return points > 0 ? static_cast<float>(Width()) / static_cast<float>(points) : 1.0f;
}

void WindowTarget::Present() { SDL_RenderPresent(renderer_); }

bool WindowTarget::Resize(int width, int height) {
  // The size is in points, so on a high-DPI display Width may report more than was asked for.
  // Sizes of zero or less are ignored.
  if (width > 0 && height > 0) SDL_SetWindowSize(window_, width, height);
  return false;
}

void WindowTarget::SetFullscreen(bool on) { SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0); }

// 0 means the rate is not known, either because the query failed or because SDL reports none.
int WindowTarget::RefreshRate() const {
  SDL_DisplayMode mode{};
  if (SDL_GetWindowDisplayMode(window_, &mode) != 0) return 0;
  return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

// SDL's desktop flag contains the plain fullscreen bit, so either kind of fullscreen counts.
bool WindowTarget::Fullscreen() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; }

}  // namespace qm
