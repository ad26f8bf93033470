/*
 * Owns a surface and the software renderer that draws into it, made together by Make and released
 * together by Free. Resize replaces both, so pointers taken earlier from Sdl or Surface go stale.
 */
#include "platform/render/OffscreenTarget.h"

#include <SDL.h>

namespace qm {

namespace {
constexpr int kMaxSide = 8192;
}

std::unique_ptr<OffscreenTarget> OffscreenTarget::Create(int width, int height) {
  std::unique_ptr<OffscreenTarget> t(new OffscreenTarget());
  if (!t->Make(width, height)) return nullptr;
  return t;
}

OffscreenTarget::~OffscreenTarget() { Free(); }

bool OffscreenTarget::Make(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  surface_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface_) return false;
  renderer_ = SDL_CreateSoftwareRenderer(surface_);
  if (!renderer_) {
    Free();
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

void OffscreenTarget::Free() {
  // The renderer draws into the surface, so it goes first.
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface_) SDL_FreeSurface(surface_);
  renderer_ = nullptr;
  surface_ = nullptr;
}

void OffscreenTarget::Present() { SDL_RenderFlush(renderer_); }

bool OffscreenTarget::Resize(int width, int height) {
  if (width == width_ && height == height_) return false;
  int oldW = width_, oldH = height_;
  Free();
  // Make stores a size only on success, and a failed resize rebuilds the old size. The result is
  // true even then, since the renderer and surface were replaced.
  if (!Make(width, height)) Make(oldW, oldH);
  return true;
}

}  // namespace qm
