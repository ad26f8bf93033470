// A render target in memory: SDL's software renderer on an SDL_Surface.
// Needs no display and no SDL video subsystem, so tests and headless
// screenshots run anywhere.
#pragma once

#include <memory>

#include "platform/render/RenderTarget.h"

struct SDL_Surface;

namespace qm {

class OffscreenTarget : public RenderTarget {
 public:
  // Null when SDL cannot make the surface (out of memory, bad size).
  static std::unique_ptr<OffscreenTarget> Create(int width, int height);
  ~OffscreenTarget() override;

  SDL_Renderer* Sdl() const override { return renderer_; }
  SDL_Surface* Surface() const override { return surface_; }
  bool IsWindow() const override { return false; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  // Runs any drawing SDL has batched, so the surface holds the frame.
  void Present() override;
  bool Resize(int width, int height) override;

 private:
  OffscreenTarget() = default;
  bool Make(int width, int height);
  void Free();

  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  int width_ = 0, height_ = 0;
};

}  // namespace qm
