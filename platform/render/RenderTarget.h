// Where a renderer draws: a window on the display, or a surface in memory.
#pragma once

#include "platform/render/Image.h"

struct SDL_Renderer;
struct SDL_Surface;

namespace qm {

class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  virtual SDL_Renderer* Sdl() const = 0;
  // The ARGB8888 pixels the renderer draws into, when they are in memory
  // (then they may be drawn into directly, between the renderer's draws).
  virtual SDL_Surface* Surface() const { return nullptr; }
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
  // True when that happened (the new renderer may sit at the old one's
  // address, so comparing pointers does not tell).
  virtual bool Resize(int width, int height) = 0;
  virtual void SetFullscreen(bool /*on*/) {}
  virtual bool Fullscreen() const { return false; }
  // Frames a second of the display it is shown on; 0 when unknown (offscreen).
  virtual int RefreshRate() const { return 0; }
  // The pixels drawn so far this frame (before Present).
  Image ReadPixels() const;
};

}  // namespace qm
