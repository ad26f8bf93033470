// A render target on the display: a resizable, high-DPI aware SDL window
// (portrait or landscape, whatever size it is given) with an accelerated
// renderer, or SDL's software one where there is none.
#pragma once

#include <memory>
#include <string>

#include "platform/render/RenderTarget.h"

struct SDL_Window;

namespace qm {

class WindowTarget : public RenderTarget {
 public:
  // Needs SDL video; null (and the reason in `error`) when no window can be made.
  static std::unique_ptr<WindowTarget> Create(const std::string& title, int width, int height, bool fullscreen,
                                              bool vsync, std::string* error);
  ~WindowTarget() override;

  SDL_Renderer* Sdl() const override { return renderer_; }
  bool IsWindow() const override { return true; }
  int Width() const override;
  int Height() const override;
  float PixelsPerPoint() const override;
  void Present() override;
  bool Resize(int width, int height) override;
  void SetFullscreen(bool on) override;
  bool Fullscreen() const override;
  int RefreshRate() const override;
  SDL_Window* Window() const { return window_; }

 private:
  WindowTarget() = default;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
};

}  // namespace qm
