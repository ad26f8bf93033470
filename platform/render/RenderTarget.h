// Where a renderer draws: a window on the display, or a surface in memory.
#pragma once

#include "platform/render/Image.h"

struct SDL_Renderer;

namespace qm {

class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  virtual SDL_Renderer* Sdl() const = 0;
  virtual bool IsWindow() const = 0;
  // The drawable size in pixels (larger than the window's size in points
  // on a high-DPI display).
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Pixels per window point, for pointer positions (which come in points).
  virtual float PixelsPerPoint() const { return 1.0f; }
  virtual void Present() = 0;
  // Window: sets the window's size in points. Offscreen: a new surface,
  // so the SDL renderer changes and its textures must be made again.
  virtual void Resize(int width, int height) = 0;
  virtual void SetFullscreen(bool /*on*/) {}
  virtual bool Fullscreen() const { return false; }
  // The pixels drawn so far this frame (before Present).
  Image ReadPixels() const;
};

}  // namespace qm
