/*
 * Compares the span-based blitter with SDL's own software blending, pixel by pixel. Two surfaces
 * start with the same pattern, one is drawn by SDL and the other by SpanImage, and the largest
 * channel difference is measured. Further tests pin down clipping, the refusal of other pixel
 * layouts and the opaque flag. Surfaces from the background helper belong to the caller, which
 * must free them.
 */
#include "platform/render/SpanImage.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qm::test {
namespace {

constexpr int kW = 23, kH = 11;

// Every channel, destination alpha included, varies across the surface.
SDL_Surface* Background(Uint32 format = SDL_PIXELFORMAT_ARGB8888) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, format);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The unsigned multiplication wraps, which is well defined, so two calls give identical
      // surfaces to draw on.
      auto v = static_cast<std::uint32_t>((x * 37 + y * 101) * 2654435761u);
      // Pitch is in bytes, hence the division by 4 to index whole pixels.
      static_cast<std::uint32_t*>(s->pixels)[y * s->pitch / 4 + x] = v;
    }
  return s;
}

// Runs of every kind and length around the four-pixel stride, alphas at
// both ends of the see-through range, and rows that start and end each way.
std::vector<Color32> Picture13x5() {
  const char* rows[] = {
      ".OOOO-a--b-.",   //
      "aaaaaaaaaaaaa",  // one see-through run longer than a stride
      "O.O.a.b.O-O..",  // single pixels
      "OOOOOOOOOOOOO",
      "..-aa.bbbOO-.",
  };
  std::vector<Color32> px;
  for (const char* row : rows) {
    std::string r(row);
    // Pads short rows with clear pixels; the first row has only 12 characters.
    r.resize(13, '.');
    for (int x = 0; x < 13; ++x) {
      // Runs from 40 to 220 across the row, so it fits a byte and a pixel drawn in the wrong
      // column shows up as a wrong colour.
      std::uint8_t v = static_cast<std::uint8_t>(40 + x * 15);
      switch (r[static_cast<std::size_t>(x)]) {
        case 'O': px.push_back({v, 200, static_cast<std::uint8_t>(255 - v), 255}); break;
        case 'a': px.push_back({250, v, 10, 128}); break;
        case 'b': px.push_back({5, 240, v, 254}); break;
        case '-': px.push_back({255, 255, 255, 1}); break;
        // Clear pixels carry a colour of their own, so copying one without regard to its alpha
        // would be noticed.
        default: px.push_back({90, 80, 70, 0}); break;
      }
    }
  }
  return px;
}

// The same picture through SDL's software renderer, unscaled, blended,
// from a texture in the target's layout as the renderer's textures are.
void SdlBlit(SDL_Surface* target, const std::vector<Color32>& rgba, int w, int h, int x, int y) {
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
  SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
  std::vector<std::uint32_t> argb(rgba.size());
  SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGBA32, rgba.data(), w * 4, SDL_PIXELFORMAT_ARGB8888, argb.data(), w * 4);
  SDL_UpdateTexture(t, nullptr, argb.data(), w * 4);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  SDL_Rect at{x, y, w, h};
  SDL_RenderCopy(r, t, nullptr, &at);
  // SDL may queue render commands; flushing makes the copy reach the surface before the texture is
  // destroyed and the pixels are compared.
  SDL_RenderFlush(r);
  SDL_DestroyTexture(t);
  SDL_DestroyRenderer(r);
}

// Returns the largest difference in any one byte. Comparing whole values would mislead: 0x0100 and
// 0x00ff differ by 1 as numbers but by 255 in their lowest channel.
int ChannelGap(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    int d = static_cast<int>(a >> shift & 0xff) - static_cast<int>(b >> shift & 0xff);
    worst = std::max(worst, d < 0 ? -d : d);
  }
  return worst;
}

TEST(SpanImage, BlitsLikeSdlsBlendedCopyWhereverItLands) {
  const std::vector<Color32> pic = Picture13x5();
  const SpanImage image(pic, 13, 5);
  struct Case {
    const char* name;
    // The offsets cut the 13x5 picture on different sides: (-4, -2) leaves its last 9 columns and
    // 3 rows, x = -12 only the last column, and x = 15 the first 8 columns.
    int x, y;
  } cases[] = {
      {"inside", 3, 2},      {"over the left and top edges", -4, -2}, {"over the right and bottom edges", kW - 9, kH - 3},
      {"one column in", -12, 0}, {"wider than what is left", 15, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SDL_Surface* want = Background();
    SDL_Surface* got = Background();
    SdlBlit(want, pic, 13, 5, c.x, c.y);
    ASSERT_TRUE(image.BlitTo(got, c.x, c.y));
    int worst = 0, where = -1;
    // The whole surface is compared, so a write outside the picture's rectangle counts as a
    // difference too.
    for (int i = 0; i < kW * kH; ++i) {
      int gap = ChannelGap(static_cast<std::uint32_t*>(want->pixels)[i], static_cast<std::uint32_t*>(got->pixels)[i]);
      if (gap > worst) worst = gap, where = i;
    }
    // SDL's blenders differ by one step of rounding between CPUs.
    EXPECT_LE(worst, 1) << "at (" << where % kW << ", " << where / kW << ")";
    SDL_FreeSurface(want);
    SDL_FreeSurface(got);
  }
}

TEST(SpanImage, OutsideTheClipOrOnAnotherPixelFormatTheTargetIsUntouched) {
  const SpanImage image(Picture13x5(), 13, 5);
  struct Case {
    const char* name;
    Uint32 format;
    int x, y;
    // What BlitTo returns: true when the format is supported, even if clipping leaves nothing to
    // draw, and false when the surface was refused.
    bool drawn;
  } cases[] = {
      {"left of it", SDL_PIXELFORMAT_ARGB8888, -13, 0, true},
      {"below it", SDL_PIXELFORMAT_ARGB8888, 0, kH, true},
      {"outside the clip rectangle", SDL_PIXELFORMAT_ARGB8888, 12, 0, true},
      {"another channel order", SDL_PIXELFORMAT_ABGR8888, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SDL_Surface* s = Background(c.format);
    // Allows columns 0 to 11, so a picture at x = 12 lies on the surface but just outside the
    // clip.
    SDL_Rect clip{0, 0, 12, kH};
    SDL_SetClipRect(s, &clip);
    const auto* pixels = static_cast<const std::uint8_t*>(s->pixels);
    std::vector<std::uint8_t> before(pixels, pixels + s->pitch * kH);
    EXPECT_EQ(image.BlitTo(s, c.x, c.y), c.drawn);
    EXPECT_EQ(std::memcmp(before.data(), s->pixels, before.size()), 0);
    SDL_FreeSurface(s);
  }
}

TEST(SpanImage, OpaqueOnlyWhenNoPixelIsClearOrSeeThrough) {
  struct Case {
    const char* name;
    std::uint8_t oddAlpha;
    bool opaque;
  } cases[] = {{"all solid", 255, true}, {"one nearly solid", 254, false}, {"one clear", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Color32> px(6, Color32{1, 2, 3, 255});
    // Index 4 is the middle of the second row, so checking only the first row or the corners would
    // miss it.
    px[4].a = c.oddAlpha;
    EXPECT_EQ(SpanImage(px, 3, 2).Opaque(), c.opaque);
  }
}

}  // namespace
}  // namespace qm::test
