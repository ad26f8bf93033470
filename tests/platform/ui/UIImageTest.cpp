/*
 * Draws UI images into an offscreen frame and judges them by the pixels that come out. The tests
 * put an element at a known pixel rectangle, set the image's fields, then call Frame() and sample
 * the picture it returns. The fields must be set before Frame(), since the checks see just that
 * picture. Partial fills are measured by area, while tinting, stretching and sliced borders are
 * probed at single pixels near the edges.
 */
#include <gtest/gtest.h>

#include "UIFixture.h"
#include "platform/render/Picture.h"
#include "platform/ui/UIImage.h"

namespace qm::test {
namespace {

using UIImageTest = UIFixture;

const Color32 kRed{255, 0, 0, 255};

// Share of red pixels in each quarter (left, right, top, bottom halves) of
// the 100x100 box at (100, 100).
struct Coverage {
  // The halves overlap, so a fully red box gives 1 in all four, and a red left half gives 1, 0,
  // 0.5, 0.5.
  float left, right, top, bottom;
};

Coverage Measure(const Image& img) {
  int l = 0, r = 0, t = 0, b = 0;
  for (int y = 100; y < 200; ++y)
    for (int x = 100; x < 200; ++x) {
      if (!Near(img.At(x, y), kRed)) continue;
      (x < 150 ? l : r)++;
      (y < 150 ? t : b)++;
    }
  // A half is 50 x 100 = 5000 pixels. A red pixel counts once in l or r and once in t or b.
  return {l / 5000.0f, r / 5000.0f, t / 5000.0f, b / 5000.0f};
}

TEST_F(UIImageTest, FillAmountCoversThatShareFromItsOrigin) {
  struct Case {
    const char* name;
    UIImage::FillMethod method;
    UIImage::FillOrigin origin;
    float amount;
    Coverage want;
  };
  using M = UIImage::FillMethod;
  using O = UIImage::FillOrigin;
  const Case cases[] = {
      {"vertical half from the bottom", M::Vertical, O::Bottom, 0.5f, {0.5f, 0.5f, 0, 1}},
      {"vertical half from the top", M::Vertical, O::Top, 0.5f, {0.5f, 0.5f, 1, 0}},
      {"horizontal half from the left", M::Horizontal, O::Left, 0.5f, {1, 0, 0.5f, 0.5f}},
      {"horizontal half from the right", M::Horizontal, O::Right, 0.5f, {0, 1, 0.5f, 0.5f}},
      {"radial half, clockwise from the top", M::Radial, O::Bottom, 0.5f, {0, 1, 0.5f, 0.5f}},
      {"full", M::Vertical, O::Bottom, 1, {1, 1, 1, 1}},
      {"empty", M::Horizontal, O::Left, 0, {0, 0, 0, 0}},
  };
  for (bool withSprite : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (withSprite ? " (sprite)" : " (plain)"));
      // Googletest calls SetUp once per test, not per loop turn, so it is called again for each of
      // the 14 combinations.
      SetUp();
      GameObject* o = Element("Overlay", {100, 100}, {100, 100});
      auto* img = o->AddComponent<UIImage>();
      if (withSprite) img->sprite = Sprite::FromPicture(Picture::Solid(8, 8, Color::White()));
      img->color = Color::Red();
      img->type = UIImage::Type::Filled;
      img->fillMethod = c.method;
      img->fillOrigin = c.origin;
      img->fillAmount = c.amount;
      Coverage got = Measure(Frame());
      // One row too many shifts top or bottom by 100 / 5000 = 0.02 and passes; two rows give 0.04
      // and fail.
      EXPECT_NEAR(got.left, c.want.left, 0.03f);
      EXPECT_NEAR(got.right, c.want.right, 0.03f);
      EXPECT_NEAR(got.top, c.want.top, 0.03f);
      EXPECT_NEAR(got.bottom, c.want.bottom, 0.03f);
    }
  }
}

TEST_F(UIImageTest, SpriteIsTintedAndStretchedOverItsRectangle) {
  GameObject* o = Element("Icon", {100, 100}, {100, 100});
  auto* img = o->AddComponent<UIImage>(Sprite::FromPicture(Picture::Solid(4, 4, Color::White())), Color::Red());
  Image frame = Frame();
  EXPECT_TRUE(Near(frame.At(101, 101), kRed));
  EXPECT_TRUE(Near(frame.At(198, 198), kRed));
  EXPECT_TRUE(Near(frame.At(98, 150), kBackground));
  EXPECT_TRUE(Near(frame.At(201, 150), kBackground));
  // The colour changes after a frame was drawn, so the next frame has to pick it up from the same
  // component.
  img->color = Color(0, 0, 1, 1);
  EXPECT_TRUE(Near(Frame().At(150, 150), {0, 0, 255, 255}));
}

TEST_F(UIImageTest, SlicedPanelsKeepTheirBorderAtAnySize) {
  Picture p = Picture::Solid(6, 6, Color::White());
  for (int i = 0; i < 6; ++i) p.At(i, 0) = p.At(0, i) = p.At(5, i) = p.At(i, 5) = Color32{255, 0, 0, 255};
  p.border[0] = p.border[1] = p.border[2] = p.border[3] = 1;
  GameObject* o = Element("Panel", {50, 50}, {300, 200});
  auto* img = o->AddComponent<UIImage>(Sprite::FromPicture(std::move(p)));
  img->type = UIImage::Type::Sliced;
  // The one-pixel border becomes 4 pixels on screen, covering x 50 to 53, so 53 is red and 56
  // white. Plain stretching would make it 300 / 6 = 50 pixels wide and turn 56 red.
  img->borderScale = 4;
  Image frame = Frame();
  EXPECT_TRUE(Near(frame.At(51, 150), kRed));
  EXPECT_TRUE(Near(frame.At(53, 150), kRed));
  EXPECT_TRUE(Near(frame.At(56, 150), {255, 255, 255, 255}));
  EXPECT_TRUE(Near(frame.At(200, 248), kRed));
  EXPECT_TRUE(Near(frame.At(200, 150), {255, 255, 255, 255}));
}

}  // namespace
}  // namespace qm::test
