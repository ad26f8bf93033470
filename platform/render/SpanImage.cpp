/*
 * Turns a picture into ARGB pixels plus a list of runs per row, then blits it by walking only the
 * runs inside the clip rectangle. Both constructors fill `argb_` and call Cut, which classifies
 * each row and rewrites its see-through pixels in premultiplied form. BlitTo depends on that: it
 * copies or fills opaque runs and hands the others to BlendRun, which expects premultiplied input.
 * The vector and scalar blends do the same arithmetic, so where a run is split between them does
 * not show.
 */
#include "platform/render/SpanImage.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qm {

namespace {
std::uint32_t ToArgb(Color32 c) {
  return static_cast<std::uint32_t>(c.a) << 24 | static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 |
         c.b;
}

// See-through pixels are kept with SDL's source term worked out: each
// colour channel holds s * a >> 8 and the alpha channel a * 255 >> 8, which
// is a - 1, so 255 - a comes back as 254 minus it. A blend is then one
// multiply per channel, out = min(255, pre + (d * (255 - a) >> 8)): the same
// bits as SDL's (s * a >> 8) + (d * (255 - a) >> 8). Only for 0 < a < 255:
// SDL copies opaque pixels and skips clear ones, and so do the runs.
std::uint32_t Premultiply(std::uint32_t s) {
  // With a = 128 and a channel of 200, the stored channel is 200 * 128 >> 8 = 100 and the stored
  // alpha is 127.
  const std::uint32_t a = s >> 24;
  std::uint32_t out = (a * 255 >> 8) << 24;
  for (int shift = 0; shift < 24; shift += 8) out |= ((s >> shift & 0xff) * a >> 8) << shift;
  return out;
}

std::uint32_t BlendPixel(std::uint32_t pre, std::uint32_t d) {
  // Continuing that example, inv is 254 - 127 = 127, and over a destination of 50 the result is
  // 100 + (50 * 127 >> 8) = 124. For alphas 1 to 254 a channel sum is at most (a - 1) + (254 - a)
  // = 253, so nothing carries into the next channel.
  const std::uint32_t inv = 254 - (pre >> 24);
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= std::min<std::uint32_t>(255, (pre >> shift & 0xff) + ((d >> shift & 0xff) * inv >> 8)) << shift;
  return out;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QM_SPAN_AVX2 1
// Eight pixels at a time where the processor has AVX2; the count done.
__attribute__((target("avx2"))) int BlendAvx2(const std::uint32_t* pre, std::uint32_t* dst, int n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i k254 = _mm256_set1_epi16(254);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pre + i));
    __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    // Widens bytes to 16 bits for the multiply. Unpack and the later pack both work within 128-bit
    // halves, so the pixels return to their original order.
    __m256i plo = _mm256_unpacklo_epi8(p, zero), phi = _mm256_unpackhi_epi8(p, zero);
    // The two shuffles copy each pixel's alpha word over all four of its channels before the
    // subtraction.
    __m256i invLo = _mm256_sub_epi16(k254, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(plo, 0xff), 0xff));
    __m256i invHi = _mm256_sub_epi16(k254, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(phi, 0xff), 0xff));
    // The largest product, 255 * 254 = 64770, fits 16 bits only as an unsigned value, hence the
    // logical shift.
    __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), invLo), 8);
    __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), invHi), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_adds_epu8(p, _mm256_packus_epi16(lo, hi)));
  }
  return i;
}
#endif

void BlendRun(const std::uint32_t* pre, std::uint32_t* dst, int n) {
  int i = 0;
#if defined(QM_SPAN_AVX2)
  // BlendAvx2 is compiled for AVX2 whatever the rest of the build targets, so it may be called
  // only after this check, made once.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && n >= 8) i = BlendAvx2(pre, dst, n);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i k254 = _mm_set1_epi16(254);
  auto inverse = [&](__m128i p16) {
    return _mm_sub_epi16(k254, _mm_shufflehi_epi16(_mm_shufflelo_epi16(p16, 0xff), 0xff));
  };
  for (; i + 4 <= n; i += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pre + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), inverse(_mm_unpacklo_epi8(p, zero))), 8);
    __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), inverse(_mm_unpackhi_epi8(p, zero))), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epu8(p, _mm_packus_epi16(lo, hi)));
  }
#endif
  // Takes what the wider loops leave. With all of them in use, 23 pixels go as 16, then 4, then 3
  // here.
  for (; i < n; ++i) dst[i] = BlendPixel(pre[i], dst[i]);
}
}  // namespace

SpanImage::SpanImage(const std::vector<Color32>& rgba, int width, int height) {
  // Runs store columns in 16 bits, which limits the width. Rejected input leaves the image empty;
  // surplus pixels are ignored.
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
  const auto* pixels = static_cast<const std::uint8_t*>(argb->pixels);
  // Copied row by row because a surface's pitch may be larger than width * 4. Only the converted
  // copy is freed, not the caller's surface.
  for (int y = 0; y < height_; ++y)
    std::memcpy(argb_.data() + static_cast<std::size_t>(y) * width_, pixels + y * argb->pitch, static_cast<std::size_t>(width_) * 4);
  SDL_FreeSurface(argb);
  Cut();
}

void SpanImage::Cut() {
  rowStart_.reserve(static_cast<std::size_t>(height_) + 1);
  for (int y = 0; y < height_; ++y) {
    rowStart_.push_back(static_cast<std::uint32_t>(runs_.size()));
    AddRuns(argb_.data() + static_cast<std::size_t>(y) * width_);
  }
  // The closing entry gives the last row an end. Rows with 2, 0 and 1 runs yield 0, 2, 2, 3.
  rowStart_.push_back(static_cast<std::uint32_t>(runs_.size()));
}

void SpanImage::AddRuns(std::uint32_t* row) {
  for (int x = 0; x < width_;) {
    const std::uint32_t a = row[x] >> 24;
    // Sorts alphas into three classes: clear, opaque and everything between. Alphas 0 0 255 255
    // 128 40 give no run for the first two, an opaque run at 2 and one blend run at 4.
    auto same = [&](std::uint32_t b) { return a == 0 ? b == 0 : a == 255 ? b == 255 : b != 0 && b != 255; };
    int end = x + 1;
    while (end < width_ && same(row[end] >> 24)) ++end;
    if (a != 255) opaque_ = false;
    if (a == 255) AddOpaque(row, x, end);
    if (a != 0 && a != 255) {
      runs_.push_back({static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(end - x), Kind::Blend});
      // Must happen once, and after classifying: alpha 1 is stored as 0 and would then pass for
      // clear. That is why the kind is kept in the run.
      for (int i = x; i < end; ++i) row[i] = Premultiply(row[i]);
    }
    x = end;
  }
}

// Long stretches of one colour (skies, walls, panel fills) are filled: the
// picture's own pixels need not be read for them.
void SpanImage::AddOpaque(const std::uint32_t* row, int x, int end) {
  constexpr int kMinFill = 16;
  // Start of the pixels not yet put in a run. Shorter repeats stay in the pending copy: 5 varied
  // pixels, 20 equal ones and 15 varied ones become a copy, a fill and a copy.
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
  // SDL keeps the clip rectangle inside the surface, so this cut also keeps the writes within its
  // pixels.
  const int x0 = std::max(x, clip.x), x1 = std::min(x + width_, clip.x + clip.w);
  const int y0 = std::max(y, clip.y), y1 = std::min(y + height_, clip.y + clip.h);
  if (x0 >= x1 || y0 >= y1) return true;
  // Visible columns of the image: [cx0, cx1).
  const int cx0 = x0 - x, cx1 = x1 - x;
  auto* base = static_cast<std::uint8_t*>(target->pixels);
  for (int py = y0; py < y1; ++py) {
    const int row = py - y;
    const std::uint32_t* src = argb_.data() + static_cast<std::size_t>(row) * width_;
    // The pitch counts bytes, so the row is found before casting to pixels.
    auto* line = reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(py) * target->pitch);
    for (std::uint32_t r = rowStart_[row]; r < rowStart_[row + 1]; ++r) {
      const Run& run = runs_[r];
      // Run columns are relative to the image, so `src` takes them as they are and `line` needs x
      // added.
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
