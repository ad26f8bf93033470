// The world's renderer: a qm::System that draws in the frame's Render hook
// and presents in EndFrame, so end-of-frame routines can still read the
// finished frame. A world without a Renderer draws nothing and its sprites,
// effects and canvases cost nothing.
//
// Two targets stand behind it: a resizable, high-DPI aware window, or an
// offscreen surface (SDL's software renderer) when there is no display,
// when SDL_VIDEODRIVER is "offscreen" or "dummy", or when headless is asked.
//
//   auto& r = world.AddService(Renderer::Create({.headless = true}));
//   ... world.Step(dt) ...
//   r.SavePng("shot.png");
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Log.h"
#include "platform/engine/UserFolders.h"
#include "platform/engine/World.h"
#include "platform/render/Color.h"
#include "platform/render/Image.h"
#include "platform/render/Painter.h"
#include "platform/render/RenderLayer.h"
#include "platform/render/RenderTarget.h"

namespace qm {

class WorldDrawable;

struct RendererConfig {
  int width = 1280;  // window points, or offscreen pixels
  int height = 720;
  bool headless = false;  // always offscreen
  bool fullscreen = false;
  bool vsync = true;
  std::string title = Application().title;
  std::string contentRoot;  // empty: the content store's default root
};

class Renderer : public System {
 public:
  // A window when a display is there, else offscreen. Null only when not
  // even an offscreen surface can be made; the reason goes to `log`.
  static std::unique_ptr<Renderer> Create(const RendererConfig& config = {}, Log* log = nullptr);
  static std::unique_ptr<Renderer> CreateOffscreen(int width, int height, std::string contentRoot = {});
  ~Renderer() override;

  // The current world's renderer, or none.
  static Renderer* Get();

  // After everything else has had its say in the frame.
  int Order() const override { return 1000; }
  void Render(World& world) override;
  void EndFrame(World& world) override;

  bool IsWindow() const { return target_->IsWindow(); }
  int Width() const { return target_->Width(); }
  int Height() const { return target_->Height(); }
  float PixelsPerPoint() const { return target_->PixelsPerPoint(); }
  void Resize(int width, int height);
  void SetFullscreen(bool on) { target_->SetFullscreen(on); }
  bool Fullscreen() const { return target_->Fullscreen(); }
  void ToggleFullscreen() { SetFullscreen(!Fullscreen()); }
  // The display's frames a second; 0 when unknown or offscreen.
  int RefreshRate() const { return target_->RefreshRate(); }

  // The frame as drawn so far: call it at the end of a frame (an EndOfFrame
  // routine, or CaptureAtEndOfFrame). Offscreen it is also valid between
  // frames. 24-bit RGB.
  Image CaptureFrame() const { return target_->ReadPixels(); }
  // CaptureFrame to a PNG file; false and one error line when it fails.
  bool SavePng(const std::string& path);
  // Runs once, right after the next frame has been drawn.
  void CaptureAtEndOfFrame(std::function<void(const Image&)> done);

  // Used when no camera is enabled.
  Color clearColor = Color::FromBytes(24, 20, 37);

  Painter& GetPainter() { return *painter_; }
  std::uint64_t FramesRendered() const { return frames_; }

  // Drawables and layers join and leave as they are enabled and disabled.
  void Add(WorldDrawable* d);
  void Remove(WorldDrawable* d);
  void AddLayer(RenderLayer* layer);
  void RemoveLayer(RenderLayer* layer);
  std::size_t DrawableCount() const { return drawables_.size(); }

 private:
  Renderer(std::unique_ptr<RenderTarget> target, std::string contentRoot, bool ownsVideo);
  void JoinExisting(World& world);

  std::unique_ptr<RenderTarget> target_;
  Log fallbackLog_{"render"};
  std::unique_ptr<Painter> painter_;
  bool ownsVideo_ = false;
  bool joined_ = false;
  std::uint64_t frames_ = 0;
  std::vector<WorldDrawable*> drawables_;
  std::vector<WorldDrawable*> drawOrder_;
  std::vector<RenderLayer*> layers_;
  std::vector<std::function<void(const Image&)>> captures_;
  SDL_Renderer* sdl_ = nullptr;
};

}  // namespace qm
