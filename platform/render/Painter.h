// Drawing for the renderer and the interface: sprites (whole, cropped for
// fills, nine-sliced, radially filled), plain rectangles and text, in
// screen pixels. Owns the texture and text caches of one SDL renderer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/render/BakeCache.h"
#include "platform/render/Color.h"
#include "platform/render/RectF.h"
#include "platform/render/Sprite.h"
#include "platform/render/TextCache.h"
#include "platform/render/TextureCache.h"

struct SDL_Renderer;
struct SDL_Rect;
struct SDL_Surface;

namespace qm {

class Log;

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Middle, Bottom };

struct TextStyle {
  int pixelSize = 16;
  bool bold = false;
  Color color = Color::White();
  HAlign hAlign = HAlign::Left;
  VAlign vAlign = VAlign::Top;
  int outline = 0;  // pixels; 0 for none
  Color outlineColor = Color::Black();
};

class Painter {
 public:
  // Messages (missing pictures, fonts) go to `log`; the renderer points it
  // at the world it draws. `surface`: the renderer's target when it is in
  // memory, so baked looks can be blitted into it without SDL.
  Painter(SDL_Renderer* renderer, Log& log, std::string contentRoot, SDL_Surface* surface = nullptr);

  SDL_Renderer* Sdl() const { return renderer_; }
  Log& GetLog() const { return *log_; }
  void SetLog(Log& log) { log_ = &log; }
  const std::string& ContentRoot() const { return textures_.ContentRoot(); }
  // Size and defaults of the sprite's picture (the placeholder if missing).
  const Picture& PictureOf(const Sprite& sprite);
  // The sprite's frame rectangle in its picture, in pixels.
  RectF FrameOf(const Sprite& sprite);

  // Starts a frame in plain `color`. Drawing into memory, the clear waits
  // for the first draw: when that is an opaque picture hiding the whole
  // target, nothing needs clearing. Opaque fills as wide as the target,
  // each starting where the last ended (a sky's bands, top down), leave
  // only the rows below them to clear, which the first other draw does.
  void Clear(Color32 color);
  // Runs what is held back, so the target holds everything drawn so far.
  void Flush();

  // `center` is the rotation point relative to dst's corner; degrees turn clockwise on screen.
  void DrawSprite(const Sprite& sprite, RectF dst, Color tint, bool flipX = false, float degrees = 0, Vec2 center = {});
  // The part u0..u1, v0..v1 (0..1, v down) of the sprite's frame into dst.
  void DrawSpritePart(const Sprite& sprite, float u0, float v0, float u1, float v1, RectF dst, Color tint);
  // Nine-slice with the picture's border, each border pixel `borderScale` screen pixels.
  void DrawSliced(const Sprite& sprite, RectF dst, Color tint, float borderScale);
  // A clockwise pie from twelve o'clock covering `amount` (0..1) of dst;
  // an empty sprite draws the pie in plain colour.
  void DrawRadial(const Sprite& sprite, RectF dst, Color tint, float amount);
  void FillRect(RectF dst, Color color);

  Vec2 MeasureText(const std::string& text, int pixelSize, bool bold);
  // The largest pixel size up to `pixelSize` (and not below `smallest`) at
  // which the text, with an outline this thick, fits a box of this size.
  int FitText(const std::string& text, int pixelSize, bool bold, int outline, Vec2 box, int smallest = 1);
  // Lines split at '\n', aligned in the box (the box does not clip).
  void DrawText(const std::string& text, RectF box, const TextStyle& style);

  void EndFrame(std::uint64_t frame);
  void Reset(SDL_Renderer* renderer, SDL_Surface* surface = nullptr);

  std::uint64_t DrawCalls() const { return drawCalls_; }
  // Rows of the target the clears have painted so far: none for a frame
  // whose first draws hide it all.
  std::uint64_t ClearedRows() const { return clearedRows_; }

 private:
  SDL_Renderer* renderer_;
  SDL_Surface* surface_;
  Log* log_;
  // The baked look of a content sprite at this size, or null.
  const BakeCache::Baked* Baked(const Sprite& sprite, const TextureCache::Entry& e, RectF frame, int w, int h, Color tint,
                                bool flipX, float borderScale);
  // A baked look at its own size.
  void Put(const BakeCache::Baked& baked, const SDL_Rect& at);
  bool Covers(const BakeCache::Baked& baked, const SDL_Rect& at) const;
  // Where the rows still to clear start once an opaque fill of `dst` is
  // drawn, or -1 when the clear must run before it.
  int ClearTopAfterFill(RectF dst) const;
  // A line of text with its corner at whole pixels (x, y).
  void PutLine(const TextCache::Line& line, float x, float y, std::uint8_t alpha);

  TextureCache textures_;
  TextCache text_;
  BakeCache baked_;
  std::string key_;  // reused, so a lookup allocates nothing
  Color32 clear_{};
  bool clearPending_ = false;
  int clearTop_ = 0;  // rows above it are painted opaque since the clear
  std::uint64_t drawCalls_ = 0;
  std::uint64_t clearedRows_ = 0;
};

}  // namespace qm
