#include "platform/render/Painter.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/engine/Log.h"

namespace qm {

namespace {
void Tint(SDL_Texture* t, Color c) {
  Color32 b = c.ToBytes();
  SDL_SetTextureColorMod(t, b.r, b.g, b.b);
  SDL_SetTextureAlphaMod(t, b.a);
}

// An opaque frame drawn untinted is a plain copy; anything else blends.
void Prepare(const TextureCache::Entry& e, int frame, Color tint) {
  Tint(e.texture, tint);
  bool opaque = frame >= 0 && static_cast<std::size_t>(frame) < e.frameOpaque.size() && e.frameOpaque[frame];
  bool plain = opaque && tint.a >= 1 && tint.r >= 1 && tint.g >= 1 && tint.b >= 1;
  SDL_SetTextureBlendMode(e.texture, plain ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
}

int FrameIndex(const RectF& frame) { return frame.w > 0 ? static_cast<int>(frame.x / frame.w) : 0; }

SDL_FRect ToSdl(RectF r) { return {r.x, r.y, r.w, r.h}; }

// Whole pixels for a sprite: the corner rounded, the size rounded up, so two
// sprites that meet (tiles) overlap by at most a pixel and never leave a gap;
// one size for every place keeps the sprite's baked picture in its cache as
// it moves.
SDL_Rect Snapped(RectF r) {
  constexpr float kSlack = 1e-3f;  // a size a hair over a whole number is that number
  return {static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
          static_cast<int>(std::ceil(r.w - kSlack)), static_cast<int>(std::ceil(r.h - kSlack))};
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The point where a ray from the centre at `turn` (0..1 clockwise from
// twelve o'clock) leaves the rectangle, in 0..1 box coordinates.
Vec2 EdgePoint(float turn) {
  float a = turn * 2.0f * 3.14159265f;
  float dx = std::sin(a), dy = -std::cos(a);
  float scale = 0.5f / std::max(std::fabs(dx), std::fabs(dy));
  return {0.5f + dx * scale, 0.5f + dy * scale};
}
}  // namespace

namespace {
// Span images are in ARGB8888; into any other layout SDL draws everything.
SDL_Surface* Blittable(SDL_Surface* s) { return s && s->format->format == SDL_PIXELFORMAT_ARGB8888 ? s : nullptr; }
}  // namespace

Painter::Painter(SDL_Renderer* renderer, Log& log, std::string contentRoot, SDL_Surface* surface)
    : renderer_(renderer),
      surface_(Blittable(surface)),
      log_(&log),
      textures_(renderer, contentRoot),
      text_(renderer, contentRoot, surface_ != nullptr),
      baked_(renderer, surface_) {}

namespace {
// Source pixel for destination pixel `d` of `size` when `src` pixels are
// stretched over it: nearest, like the renderer's own scaling.
int Nearest(int d, int size, int src) { return std::min(src - 1, static_cast<int>((d + 0.5f) * src / size)); }

// Nine-slice: borders keep `border` source pixels over `edge` destination pixels.
int Sliced(int d, int size, int src, int b0, int b1, int e0, int e1) {
  if (d < e0) return Nearest(d, e0, b0);
  if (d >= size - e1) return src - b1 + Nearest(d - (size - e1), e1, b1);
  int mid = src - b0 - b1, span = size - e0 - e1;
  return b0 + (mid > 0 && span > 0 ? Nearest(d - e0, span, mid) : 0);
}

Color32 Mul(Color32 c, Color32 t) {
  return {static_cast<std::uint8_t>(c.r * t.r / 255), static_cast<std::uint8_t>(c.g * t.g / 255),
          static_cast<std::uint8_t>(c.b * t.b / 255), static_cast<std::uint8_t>(c.a * t.a / 255)};
}
}  // namespace

const BakeCache::Baked* Painter::Baked(const Sprite& sprite, const TextureCache::Entry& e, RectF f, int w, int h, Color tint,
                                       bool flipX, float borderScale) {
  // Only content pictures: their path names them for good.
  if (sprite.picture || sprite.path.empty()) return nullptr;
  Color32 t = tint.ToBytes();
  // The look's key is the path and these words as raw bytes: this runs for
  // every draw, and formatting them as text cost more than the lookup.
  const std::uint32_t rgba = std::uint32_t{t.r} << 24 | std::uint32_t{t.g} << 16 | std::uint32_t{t.b} << 8 | t.a;
  const std::int32_t words[] = {sprite.frame, w, h, static_cast<std::int32_t>(rgba), flipX ? 1 : 0,
                                static_cast<std::int32_t>(std::lround(borderScale * 1000))};
  key_.assign(sprite.path);
  key_.push_back('\0');
  key_.append(reinterpret_cast<const char*>(words), sizeof words);
  const Picture& p = *e.picture;
  const int fx = static_cast<int>(f.x), fw = static_cast<int>(f.w), fh = static_cast<int>(f.h);
  return baked_.Get(key_, w, h, [&](std::vector<Color32>& out) {
    const int* b = p.border;
    int e0x = 0, e1x = 0, e0y = 0, e1y = 0;
    if (borderScale > 0) {
      float l = b[0] * borderScale, r = b[2] * borderScale, tp = b[1] * borderScale, bo = b[3] * borderScale;
      float kx = (l + r) > w ? w / (l + r) : 1.0f, ky = (tp + bo) > h ? h / (tp + bo) : 1.0f;
      e0x = static_cast<int>(std::round(l * kx)), e1x = static_cast<int>(std::round(r * kx));
      e0y = static_cast<int>(std::round(tp * ky)), e1y = static_cast<int>(std::round(bo * ky));
    }
    for (int y = 0; y < h; ++y) {
      int sy = borderScale > 0 ? Sliced(y, h, fh, b[1], b[3], e0y, e1y) : Nearest(y, h, fh);
      for (int x = 0; x < w; ++x) {
        int dx = flipX ? w - 1 - x : x;
        int sx = borderScale > 0 ? Sliced(dx, w, fw, b[0], b[2], e0x, e1x) : Nearest(dx, w, fw);
        out[static_cast<std::size_t>(y) * w + x] = Mul(p.At(fx + sx, sy), t);
      }
    }
  });
}

void Painter::Clear(Color32 color) {
  clear_ = color;
  clearPending_ = true;
  clearTop_ = 0;
  if (!surface_) Flush();
}

void Painter::Flush() {
  if (!clearPending_) return;
  clearPending_ = false;
  if (clearTop_ <= 0) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    clearedRows_ += static_cast<std::uint64_t>(h);
    SDL_SetRenderDrawColor(renderer_, clear_.r, clear_.g, clear_.b, 255);
    SDL_RenderClear(renderer_);
    return;
  }
  // Only the rows below the opaque fills; like the clear, whatever the clip.
  SDL_RenderFlush(renderer_);
  const SDL_Rect clip = surface_->clip_rect;
  SDL_SetClipRect(surface_, nullptr);
  SDL_Rect rest{0, clearTop_, surface_->w, surface_->h - clearTop_};
  SDL_FillRect(surface_, &rest, SDL_MapRGBA(surface_->format, clear_.r, clear_.g, clear_.b, 255));
  SDL_SetClipRect(surface_, &clip);
  clearedRows_ += static_cast<std::uint64_t>(rest.h);
}

// SDL fills exactly the pixels of a rectangle with whole-pixel edges, when
// it draws in the surface's own pixels (no viewport, clip or scale).
int Painter::ClearTopAfterFill(RectF dst) const {
  const auto whole = [](float v) { return std::isfinite(v) && std::floor(v) == v; };
  if (!whole(dst.x) || !whole(dst.y) || !whole(dst.w) || !whole(dst.h) || dst.w <= 0 || dst.h <= 0) return -1;
  const int w = surface_->w, h = surface_->h;
  if (dst.x > 0 || dst.Right() < static_cast<float>(w) || dst.y > static_cast<float>(clearTop_)) return -1;
  SDL_Rect view{};
  SDL_RenderGetViewport(renderer_, &view);
  float sx = 0, sy = 0;
  SDL_RenderGetScale(renderer_, &sx, &sy);
  const bool plain = !SDL_RenderIsClipEnabled(renderer_) && view.x == 0 && view.y == 0 && view.w == w && view.h == h;
  if (!plain || sx != 1 || sy != 1) return -1;
  return std::max(clearTop_, static_cast<int>(std::clamp(dst.Bottom(), 0.0f, static_cast<float>(h))));
}

// A clear fills the whole surface, whatever the clip; the blit stays inside
// the clip, so it must be the whole surface too.
bool Painter::Covers(const BakeCache::Baked& baked, const SDL_Rect& at) const {
  const SDL_Rect& clip = surface_->clip_rect;
  const int w = surface_->w, h = surface_->h;
  const bool fullClip = clip.x == 0 && clip.y == 0 && clip.w == w && clip.h == h;
  return fullClip && baked.image.Opaque() && at.x <= 0 && at.y <= 0 && at.x + at.w >= w && at.y + at.h >= h;
}

void Painter::Put(const BakeCache::Baked& baked, const SDL_Rect& at) {
  if (!baked.texture) {
    // A first picture that hides the whole target makes the clear moot.
    if (clearPending_ && Covers(baked, at)) clearPending_ = false;
    Flush();
    // Whatever the renderer still holds goes under this.
    SDL_RenderFlush(renderer_);
    baked.image.BlitTo(surface_, at.x, at.y);
    return;
  }
  Flush();
  SDL_RenderCopy(renderer_, baked.texture, nullptr, &at);
}

const Picture& Painter::PictureOf(const Sprite& sprite) { return *textures_.Get(sprite, *log_).picture; }

RectF Painter::FrameOf(const Sprite& sprite) {
  const Picture& p = PictureOf(sprite);
  int fw = p.FrameWidth();
  int frames = std::max(1, p.width / std::max(1, fw));
  int f = std::clamp(sprite.frame, 0, frames - 1);
  return {static_cast<float>(f * fw), 0, static_cast<float>(fw), static_cast<float>(p.height)};
}

void Painter::DrawSprite(const Sprite& sprite, RectF dst, Color tint, bool flipX, float degrees, Vec2 center) {
  const TextureCache::Entry& e = textures_.Get(sprite, *log_);
  if (!e.texture || tint.a <= 0) return;
  RectF f = FrameOf(sprite);
  SDL_Rect src{static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.w), static_cast<int>(f.h)};
  SDL_FRect d = ToSdl(dst);
  ++drawCalls_;
  if (degrees == 0) {
    // Sprites that meet (tiles) still meet at any scale: no one-pixel seam.
    const SDL_Rect at = Snapped(dst);
    if (at.w > 0 && at.h > 0) {
      d = {static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(at.w), static_cast<float>(at.h)};
      if (const BakeCache::Baked* b = Baked(sprite, e, f, at.w, at.h, tint, flipX, 0)) {
        Put(*b, at);
        return;
      }
    }
  }
  Flush();
  Prepare(e, FrameIndex(f), tint);
  if (!flipX && degrees == 0) {
    SDL_RenderCopyF(renderer_, e.texture, &src, &d);
    return;
  }
  SDL_FPoint c{center.x, center.y};
  SDL_RenderCopyExF(renderer_, e.texture, &src, &d, degrees, &c, flipX ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE);
}

void Painter::DrawSpritePart(const Sprite& sprite, float u0, float v0, float u1, float v1, RectF dst, Color tint) {
  const TextureCache::Entry& e = textures_.Get(sprite, *log_);
  if (!e.texture || tint.a <= 0 || u1 <= u0 || v1 <= v0) return;
  RectF f = FrameOf(sprite);
  // Whole source pixels: a pixel-art fill moves in steps of one picture pixel.
  int sx0 = static_cast<int>(std::lround(f.x + u0 * f.w)), sx1 = static_cast<int>(std::lround(f.x + u1 * f.w));
  int sy0 = static_cast<int>(std::lround(f.y + v0 * f.h)), sy1 = static_cast<int>(std::lround(f.y + v1 * f.h));
  if (sx1 <= sx0 || sy1 <= sy0) {
    // Less than one picture pixel: stretch that one pixel over the part.
    sx1 = std::max(sx1, sx0 + 1);
    sy1 = std::max(sy1, sy0 + 1);
  }
  SDL_Rect src{sx0, sy0, sx1 - sx0, sy1 - sy0};
  SDL_FRect d = ToSdl(dst);
  Flush();
  Prepare(e, FrameIndex(f), tint);
  ++drawCalls_;
  SDL_RenderCopyF(renderer_, e.texture, &src, &d);
}

void Painter::DrawSliced(const Sprite& sprite, RectF dst, Color tint, float borderScale) {
  const TextureCache::Entry& e = textures_.Get(sprite, *log_);
  const Picture& p = *e.picture;
  const int* b = p.border;
  if (b[0] + b[1] + b[2] + b[3] == 0) return DrawSprite(sprite, dst, tint);
  RectF f = FrameOf(sprite);
  if (borderScale > 0 && tint.a > 0) {
    SDL_Rect at{static_cast<int>(std::lround(dst.x)), static_cast<int>(std::lround(dst.y)),
                static_cast<int>(std::lround(dst.Right())) - static_cast<int>(std::lround(dst.x)),
                static_cast<int>(std::lround(dst.Bottom())) - static_cast<int>(std::lround(dst.y))};
    if (const BakeCache::Baked* baked = Baked(sprite, e, f, at.w, at.h, tint, false, borderScale)) {
      ++drawCalls_;
      Put(*baked, at);
      return;
    }
  }
  float sx[4] = {0, b[0] / f.w, 1 - b[2] / f.w, 1};
  float sy[4] = {0, b[1] / f.h, 1 - b[3] / f.h, 1};
  // Borders shrink together when the box is smaller than both of them.
  float l = b[0] * borderScale, r = b[2] * borderScale, t = b[1] * borderScale, bo = b[3] * borderScale;
  float kx = (l + r) > dst.w ? dst.w / (l + r) : 1.0f, ky = (t + bo) > dst.h ? dst.h / (t + bo) : 1.0f;
  l *= kx, r *= kx, t *= ky, bo *= ky;
  float dx[4] = {dst.x, dst.x + l, dst.Right() - r, dst.Right()};
  float dy[4] = {dst.y, dst.y + t, dst.Bottom() - bo, dst.Bottom()};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      RectF part{std::round(dx[i]), std::round(dy[j]), std::round(dx[i + 1]) - std::round(dx[i]),
                 std::round(dy[j + 1]) - std::round(dy[j])};
      if (part.w <= 0 || part.h <= 0) continue;
      DrawSpritePart(sprite, sx[i], sy[j], sx[i + 1], sy[j + 1], part, tint);
    }
}

void Painter::DrawRadial(const Sprite& sprite, RectF dst, Color tint, float amount) {
  amount = std::clamp(amount, 0.0f, 1.0f);
  if (amount <= 0 || tint.a <= 0) return;
  SDL_Texture* texture = nullptr;
  RectF f{0, 0, 1, 1};
  float tw = 1, th = 1;
  if (!sprite.Empty()) {
    const TextureCache::Entry& e = textures_.Get(sprite, *log_);
    texture = e.texture;
    if (texture) SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    f = FrameOf(sprite);
    tw = static_cast<float>(e.picture->width);
    th = static_cast<float>(e.picture->height);
  }
  Color32 c = tint.ToBytes();
  SDL_Color col{c.r, c.g, c.b, c.a};
  auto vertex = [&](Vec2 uv) {
    SDL_Vertex v;
    v.position = {dst.x + uv.x * dst.w, dst.y + uv.y * dst.h};
    v.color = col;
    v.tex_coord = {(f.x + uv.x * f.w) / tw, (f.y + uv.y * f.h) / th};
    return v;
  };
  // A fan from the centre; corners are added where the edge turns so the
  // pie covers the rectangle exactly.
  std::vector<Vec2> rim{EdgePoint(0)};
  for (float corner : {0.125f, 0.375f, 0.625f, 0.875f})
    if (corner < amount) rim.push_back(EdgePoint(corner));
  rim.push_back(EdgePoint(amount));
  std::vector<SDL_Vertex> verts;
  for (std::size_t i = 0; i + 1 < rim.size(); ++i) {
    verts.push_back(vertex({0.5f, 0.5f}));
    verts.push_back(vertex(rim[i]));
    verts.push_back(vertex(rim[i + 1]));
  }
  ++drawCalls_;
  Flush();
  // Untextured geometry blends by the renderer's draw mode, which the last
  // opaque rectangle may have left at none: a see-through pie needs blending.
  if (!texture) SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_RenderGeometry(renderer_, texture, verts.data(), static_cast<int>(verts.size()), nullptr, 0);
}

void Painter::FillRect(RectF dst, Color color) {
  if (color.a <= 0) return;
  Color32 c = color.ToBytes();
  const int top = clearPending_ && c.a == 255 ? ClearTopAfterFill(dst) : -1;
  if (top < 0) {
    Flush();
  } else {
    clearTop_ = top;
    clearPending_ = top < surface_->h;
  }
  SDL_SetRenderDrawBlendMode(renderer_, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
  SDL_FRect d = ToSdl(dst);
  ++drawCalls_;
  SDL_RenderFillRectF(renderer_, &d);
}

void Painter::PutLine(const TextCache::Line& line, float x, float y, std::uint8_t alpha) {
  // A see-through line needs SDL's alpha modulation; a solid one is a blit.
  if (surface_ && alpha == 255 && !line.image.Empty()) {
    SDL_RenderFlush(renderer_);
    line.image.BlitTo(surface_, static_cast<int>(x), static_cast<int>(y));
    return;
  }
  SDL_SetTextureAlphaMod(line.texture, alpha);
  SDL_FRect d{x, y, static_cast<float>(line.width), static_cast<float>(line.height)};
  SDL_RenderCopyF(renderer_, line.texture, nullptr, &d);
}

Vec2 Painter::MeasureText(const std::string& text, int pixelSize, bool bold) {
  float w = 0;
  std::vector<std::string> lines = SplitLines(text);
  for (const std::string& l : lines) w = std::max(w, static_cast<float>(text_.Get(l, pixelSize, bold, 0, Color32{255, 255, 255, 255}, *log_).width));
  return {w, static_cast<float>(text_.LineSkip(pixelSize, bold, *log_) * static_cast<int>(lines.size()))};
}

int Painter::FitText(const std::string& text, int pixelSize, bool bold, int outline, Vec2 box, int smallest) {
  smallest = std::max(1, std::min(smallest, pixelSize));
  const auto fits = [&](int size, Vec2* over) {
    const Vec2 m = MeasureText(text, size, bold) + Vec2{2.0f * outline, 2.0f * outline};
    if (over) *over = {m.x / std::max(1.0f, box.x), m.y / std::max(1.0f, box.y)};
    return m.x <= box.x && m.y <= box.y;
  };
  Vec2 over;
  if (text.empty() || fits(pixelSize, &over)) return pixelSize;
  // Glyphs scale about linearly with the size: one guess, then steps down.
  int size = std::max(smallest, static_cast<int>(static_cast<float>(pixelSize) / std::max(over.x, over.y)));
  while (size > smallest && !fits(size, nullptr)) --size;
  return size;
}

void Painter::DrawText(const std::string& text, RectF box, const TextStyle& style) {
  if (text.empty() || style.color.a <= 0) return;
  Flush();
  std::vector<std::string> lines = SplitLines(text);
  const float skip = static_cast<float>(text_.LineSkip(style.pixelSize, style.bold, *log_));
  const float total = skip * static_cast<float>(lines.size());
  float y = box.y;
  if (style.vAlign == VAlign::Middle) y = box.y + (box.h - total) * 0.5f;
  if (style.vAlign == VAlign::Bottom) y = box.Bottom() - total;
  for (const std::string& l : lines) {
    const TextCache::Line& line = text_.Get(l, style.pixelSize, style.bold, 0, style.color.ToBytes(), *log_);
    if (line.texture) {
      float x = box.x;
      if (style.hAlign == HAlign::Center) x = box.x + (box.w - static_cast<float>(line.width)) * 0.5f;
      if (style.hAlign == HAlign::Right) x = box.Right() - static_cast<float>(line.width);
      // Whole pixels keep glyphs crisp.
      x = std::round(x);
      float ly = std::round(y);
      if (style.outline > 0) {
        const TextCache::Line& o = text_.Get(l, style.pixelSize, style.bold, style.outline, style.outlineColor.ToBytes(), *log_);
        if (o.texture) {
          ++drawCalls_;
          const std::uint8_t alpha = Color(1, 1, 1, style.outlineColor.a * style.color.a).ToBytes().a;
          PutLine(o, x - style.outline, ly - style.outline, alpha);
        }
      }
      ++drawCalls_;
      PutLine(line, x, ly, style.color.ToBytes().a);
    }
    y += skip;
  }
}

void Painter::EndFrame(std::uint64_t frame) {
  Flush();
  baked_.EndFrame(frame);
  textures_.EndFrame(frame);
  text_.EndFrame(frame);
}

void Painter::Reset(SDL_Renderer* renderer, SDL_Surface* surface) {
  clearPending_ = false;
  renderer_ = renderer;
  surface_ = Blittable(surface);
  textures_.Reset(renderer);
  text_.Reset(renderer, surface_ != nullptr);
  baked_.Reset(renderer, surface_);
}

}  // namespace qm
