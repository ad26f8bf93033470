#include "platform/render/Painter.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Log.h"
#include "platform/resources/Resources.h"

namespace qm::test {
namespace {

constexpr int kW = 160, kH = 120;

// A software renderer on a surface of its own, painted either straight
// into the surface (as the offscreen target does) or only through SDL.
struct Canvas {
  explicit Canvas(bool direct, Uint32 format = SDL_PIXELFORMAT_ARGB8888) {
    surface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, format);
    sdl = SDL_CreateSoftwareRenderer(surface);
    painter = std::make_unique<Painter>(sdl, log, Resources::DefaultRoot(), direct ? surface : nullptr);
  }
  ~Canvas() {
    painter.reset();
    SDL_DestroyRenderer(sdl);
    SDL_FreeSurface(surface);
  }
  std::uint32_t At(int x, int y) const {
    return static_cast<const std::uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x];
  }

  Log log{"painter"};
  SDL_Surface* surface = nullptr;
  SDL_Renderer* sdl = nullptr;
  std::unique_ptr<Painter> painter;
};

// Every kind of draw the interface and the world use, some of them
// crossing the edges, in a fixed order.
void PaintFrame(Painter& p) {
  p.Clear({24, 20, 37, 255});
  p.DrawSprite(Sprite::FromPath("Sprites/Sky"), {-20, -10, 200, 140}, Color::White());
  p.DrawSprite(Sprite::FromPath("Sprites/Mountains"), {-30, 60, 140, 70}, Color::FromBytes(92, 56, 118), true);
  p.DrawSprite(Sprite::FromPath("Sprites/Wizard", 2), {100, 50, 48, 48}, Color(1, 0.5f, 0.5f, 1));
  p.DrawSprite(Sprite::FromPath("Sprites/Star"), {150, 3, 12, 12}, Color(1, 0.95f, 0.85f, 0.6f));
  p.DrawSliced(Sprite::FromPath("Sprites/Panel"), {8, 8, 90, 40}, Color::White(), 3);
  p.FillRect({20, 100, 30, 8}, Color(0.2f, 0.9f, 0.3f, 0.5f));
  TextStyle solid;
  solid.pixelSize = 14;
  solid.outline = 2;
  p.DrawText("Room QM7X2", {12, 14, 80, 20}, solid);
  TextStyle faded = solid;
  faded.outline = 0;
  faded.color = Color(1, 0.8f, 0.3f, 0.5f);
  p.DrawText("1:24", {110, 100, 60, 20}, faded);
  p.Flush();
}

int ChannelGap(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    int d = static_cast<int>(a >> shift & 0xff) - static_cast<int>(b >> shift & 0xff);
    worst = std::max(worst, d < 0 ? -d : d);
  }
  return worst;
}

TEST(Painter, PaintingStraightIntoMemoryLooksLikePaintingThroughSdlInEveryFrame) {
  // The first frame draws through SDL's scaling on both; from the second
  // the looks are baked and the direct canvas blits them itself. Into a
  // layout the blits do not know, SDL must keep drawing everything.
  for (Uint32 format : {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_ABGR8888}) {
    SCOPED_TRACE(SDL_GetPixelFormatName(format));
    Canvas direct(true, format), viaSdl(false, format);
    for (std::uint64_t frame = 1; frame <= 3; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      PaintFrame(*direct.painter);
      PaintFrame(*viaSdl.painter);
      int worst = 0, wx = 0, wy = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          int gap = ChannelGap(direct.At(x, y), viaSdl.At(x, y));
          if (gap > worst) worst = gap, wx = x, wy = y;
        }
      // SDL's blenders differ by one step of rounding between CPUs.
      EXPECT_LE(worst, 1) << "at (" << wx << ", " << wy << ")";
      direct.painter->EndFrame(frame);
      viaSdl.painter->EndFrame(frame);
    }
    EXPECT_FALSE(direct.log.Contains("cannot be loaded", LogLevel::Error));
  }
}

// One frame as the renderer paints it, over stale magenta so any pixel the
// clear should have painted and did not shows. `eager` runs the clear
// before any draw: the plain clear-then-draw the painter must look like.
void PaintOver(Canvas& c, const std::function<void(Painter&)>& draw, bool eager, std::uint64_t frame) {
  SDL_FillRect(c.surface, nullptr, SDL_MapRGB(c.surface->format, 255, 0, 255));
  c.painter->Clear({24, 20, 37, 255});
  if (eager) c.painter->Flush();
  draw(*c.painter);
  c.painter->EndFrame(frame);
  SDL_RenderFlush(c.sdl);
}

struct ClearCase {
  const char* name;
  std::uint64_t rowsCleared;  // once the frame's looks are baked
  std::vector<RectF> bands;   // opaque unless `lastAlpha` says otherwise
  void (*then)(Painter&) = nullptr;
  float lastAlpha = 1;
  SDL_Rect clip{};  // none when empty
};

TEST(Painter, TheClearGivesWayToOpaqueBandsFromTheTopAndTheFrameLooksLikeClearThenDraw) {
  void (*star)(Painter&) = [](Painter& p) { p.DrawSprite(Sprite::FromPath("Sprites/Star"), {70, 80, 12, 12}, Color(1, 1, 1, 0.7f)); };
  void (*sky)(Painter&) = [](Painter& p) { p.DrawSprite(Sprite::FromPath("Sprites/Sky"), {-20, -10, 200, 140}, Color::White()); };
  const float w = kW;
  const ClearCase cases[] = {
      {"bands covering the target", 0, {{0, 0, w, 40}, {0, 40, w, 40}, {0, 80, w, 40}}},
      {"bands reaching past every edge", 0, {{-10, -5, w + 20, 65}, {-10, 60, w + 20, 100}}},
      {"a band over rows already painted", 0, {{0, 0, w, 70}, {0, 20, w, 20}, {0, 70, w, 50}}},
      {"bands with a gap", 90, {{0, 0, w, 30}, {0, 40, w, 80}}},
      {"a translucent band", 60, {{0, 0, w, 60}, {0, 60, w, 60}}, {}, 0.5f},
      {"a band not starting at the top", kH, {{0, 10, w, 110}}},
      {"a band short of the right edge", kH, {{0, 0, w - 1, kH}}},
      {"a band edge between pixels", kH, {{0, 0, w, 40.5f}, {0, 40.5f, w, 79.5f}}},
      {"bands under a clip", kH, {{0, 0, w, 60}, {0, 60, w, 60}}, {}, 1, {0, 0, 80, kH}},
      {"bands, then a picture", 60, {{0, 0, w, 60}}, star},
      {"bands, then a picture hiding the target", 0, {{0, 0, w, 60}}, sky},
      {"an empty frame", kH, {}},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto draw = [&c](Painter& p) {
      const Color colours[] = {Color::FromBytes(200, 40, 40), Color::FromBytes(40, 200, 40), Color::FromBytes(40, 40, 200)};
      for (std::size_t i = 0; i < c.bands.size(); ++i) {
        Color colour = colours[i % 3];
        if (i + 1 == c.bands.size()) colour.a = c.lastAlpha;
        p.FillRect(c.bands[i], colour);
      }
      if (c.then) c.then(p);
    };
    Canvas lazy(true), eager(true);
    if (c.clip.w > 0) {
      SDL_RenderSetClipRect(lazy.sdl, &c.clip);
      SDL_RenderSetClipRect(eager.sdl, &c.clip);
    }
    // The first frame draws pictures through SDL; later ones blit baked looks.
    for (std::uint64_t frame = 1; frame <= 3; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      const std::uint64_t before = lazy.painter->ClearedRows();
      PaintOver(lazy, draw, false, frame);
      PaintOver(eager, draw, true, frame);
      int wrong = 0, wx = -1, wy = -1;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if (lazy.At(x, y) != eager.At(x, y) && wrong++ == 0) wx = x, wy = y;
      EXPECT_EQ(wrong, 0) << "first at (" << wx << ", " << wy << ")";
      if (frame > 1) {
        EXPECT_EQ(lazy.painter->ClearedRows() - before, c.rowsCleared);
      }
    }
  }
}

}  // namespace
}  // namespace qm::test
