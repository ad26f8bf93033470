#include "platform/render/SpanImage.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {

namespace {
std::uint32_t ToArgb(Color32 c) {
  return static_cast<std::uint32_t>(c.a) << 24 | static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 |
         c.b;
}

// Per channel: (s * a >> 8) + (d * (255 - a) >> 8), saturated; the alpha
// channel takes s * 255 in place of s * a. Only for 0 < a < 255: SDL copies
// opaque pixels and skips clear ones, and so do the runs.
std::uint32_t BlendPixel(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t a = s >> 24;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    std::uint32_t sc = s >> shift & 0xff, dc = d >> shift & 0xff;
    std::uint32_t k = shift == 24 ? 0xff : a;
    out |= std::min<std::uint32_t>(255, (sc * k >> 8) + (dc * (255 - a) >> 8)) << shift;
  }
  return out;
}

void BlendRun(const std::uint32_t* src, std::uint32_t* dst, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i ff = _mm_set1_epi16(0xff);
  const __m128i alphaLanes = _mm_set_epi16(0xff, 0, 0, 0, 0xff, 0, 0, 0);
  auto half = [&](__m128i s, __m128i d) {
    // Each pixel's alpha in all four of its lanes.
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    __m128i ks = _mm_or_si128(a, alphaLanes);
    __m128i kd = _mm_xor_si128(a, ff);
    return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(s, ks), 8), _mm_srli_epi16(_mm_mullo_epi16(d, kd), 8));
  };
  for (; i + 4 <= n; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i lo = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    __m128i hi = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) dst[i] = BlendPixel(src[i], dst[i]);
}
}  // namespace

SpanImage::SpanImage(const std::vector<Color32>& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || width > 0xffff || rgba.size() < static_cast<std::size_t>(width) * height) return;
  width_ = width;
  height_ = height;
  argb_.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < argb_.size(); ++i) argb_[i] = ToArgb(rgba[i]);
  Cut();
}

SpanImage::SpanImage(SDL_Surface* surface) {
  if (!surface || surface->w <= 0 || surface->h <= 0 || surface->w > 0xffff) return;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
  if (!argb) return;
  width_ = argb->w;
  height_ = argb->h;
  argb_.resize(static_cast<std::size_t>(width_) * height_);
  for (int y = 0; y < height_; ++y)
    std::memcpy(argb_.data() + static_cast<std::size_t>(y) * width_, static_cast<const std::uint8_t*>(argb->pixels) + y * argb->pitch,
                static_cast<std::size_t>(width_) * 4);
  SDL_FreeSurface(argb);
  Cut();
}

void SpanImage::Cut() {
  rowStart_.reserve(static_cast<std::size_t>(height_) + 1);
  for (int y = 0; y < height_; ++y) {
    rowStart_.push_back(static_cast<std::uint32_t>(runs_.size()));
    AddRuns(argb_.data() + static_cast<std::size_t>(y) * width_);
  }
  rowStart_.push_back(static_cast<std::uint32_t>(runs_.size()));
}

void SpanImage::AddRuns(const std::uint32_t* row) {
  for (int x = 0; x < width_;) {
    const std::uint32_t a = row[x] >> 24;
    auto same = [&](std::uint32_t b) { return a == 0 ? b == 0 : a == 255 ? b == 255 : b != 0 && b != 255; };
    int end = x + 1;
    while (end < width_ && same(row[end] >> 24)) ++end;
    if (a != 255) opaque_ = false;
    if (a == 255) AddOpaque(row, x, end);
    if (a != 0 && a != 255) runs_.push_back({static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(end - x), Kind::Blend});
    x = end;
  }
}

// Long stretches of one colour (skies, walls, panel fills) are filled: the
// picture's own pixels need not be read for them.
void SpanImage::AddOpaque(const std::uint32_t* row, int x, int end) {
  constexpr int kMinFill = 16;
  int copyFrom = x;
  auto push = [&](int from, int to, Kind kind) {
    if (to > from) runs_.push_back({static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(to - from), kind});
  };
  while (x < end) {
    int same = x + 1;
    while (same < end && row[same] == row[x]) ++same;
    if (same - x >= kMinFill) {
      push(copyFrom, x, Kind::Opaque);
      push(x, same, Kind::Fill);
      copyFrom = same;
    }
    x = same;
  }
  push(copyFrom, end, Kind::Opaque);
}

bool SpanImage::BlitTo(SDL_Surface* target, int x, int y) const {
  if (!target || target->format->format != SDL_PIXELFORMAT_ARGB8888) return false;
  if (Empty()) return true;
  const SDL_Rect& clip = target->clip_rect;
  const int x0 = std::max(x, clip.x), x1 = std::min(x + width_, clip.x + clip.w);
  const int y0 = std::max(y, clip.y), y1 = std::min(y + height_, clip.y + clip.h);
  if (x0 >= x1 || y0 >= y1) return true;
  // Visible columns of the image: [cx0, cx1).
  const int cx0 = x0 - x, cx1 = x1 - x;
  auto* base = static_cast<std::uint8_t*>(target->pixels);
  for (int py = y0; py < y1; ++py) {
    const int row = py - y;
    const std::uint32_t* src = argb_.data() + static_cast<std::size_t>(row) * width_;
    auto* line = reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(py) * target->pitch);
    for (std::uint32_t r = rowStart_[row]; r < rowStart_[row + 1]; ++r) {
      const Run& run = runs_[r];
      const int a = std::max<int>(run.x, cx0), b = std::min<int>(run.x + run.length, cx1);
      if (a >= b) continue;
      if (run.kind == Kind::Opaque) std::memcpy(line + x + a, src + a, static_cast<std::size_t>(b - a) * 4);
      if (run.kind == Kind::Fill) std::fill_n(line + x + a, b - a, src[a]);
      if (run.kind == Kind::Blend) BlendRun(src + a, line + x + a, b - a);
    }
  }
  return true;
}

}  // namespace qm
