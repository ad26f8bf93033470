/*
 * Checks drawn text by the pixels it leaves in the frame, without comparing glyph shapes. The
 * tests set up a label, render it with Frame() and pass the picture to InkOf, which reduces it to
 * a pixel count and a bounding box. Position and alignment are read from the box, weight from the
 * count and canvas scaling from the box's width.
 */
#include <gtest/gtest.h>

#include "UIFixture.h"
#include "platform/ui/UIText.h"

namespace qm::test {
namespace {

using UITextTest = UIFixture;

struct Ink {
  int count = 0;
  // The limits start inverted, so the first matching pixel sets all four. With no match they keep
  // these values, so check count before trusting the box.
  int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
};

// Pixels brighter than the background, and their bounding box.
Ink InkOf(const Image& img, Color32 colour) {
  Ink ink;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      Color32 c = img.At(x, y);
      if (Near(c, kBackground, 30)) continue;
      // Text antialiasing blends toward the background; keep the hue.
      bool hue = (colour.r > 128) == (c.r > 100) && (colour.g > 128) == (c.g > 100);
      if (!hue) continue;
      ++ink.count;
      ink.minX = std::min(ink.minX, x), ink.maxX = std::max(ink.maxX, x);
      ink.minY = std::min(ink.minY, y), ink.maxY = std::max(ink.maxY, y);
    }
  return ink;
}

TEST_F(UITextTest, TextAppearsInsideItsRectangleInItsColour) {
  GameObject* o = Element("Label", {40, 60}, {200, 40});
  auto* t = o->AddComponent<UIText>("Quillmarch", 24, Color::Red());
  (void)t;
  Image img = Frame();
  Ink ink = InkOf(img, {255, 0, 0, 255});
  ASSERT_GT(ink.count, 100) << "no text was drawn (is fonts-dejavu-core installed?)";
  EXPECT_GE(ink.minX, 40);
  EXPECT_LE(ink.maxX, 240);
  EXPECT_GE(ink.minY, 60);
  EXPECT_LE(ink.maxY, 100);
  EXPECT_LT(ink.minX, 50);  // left aligned
}

TEST_F(UITextTest, AlignmentPlacesTheTextInTheRectangle) {
  struct Case {
    const char* name;
    HAlign h;
    VAlign v;
    float cx, cy;  // where the ink's centre lands
  };
  // The rectangle spans x 50 to 350 and y 50 to 250, so its centre is (200, 150). For right
  // bottom, the centre lies about half the text's size in from the corner (350, 250).
  const Case cases[] = {
      {"centre", HAlign::Center, VAlign::Middle, 200, 150},
      {"right bottom", HAlign::Right, VAlign::Bottom, 330, 230},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    GameObject* o = Element("Label", {50, 50}, {300, 200});
    auto* t = o->AddComponent<UIText>("Hi", 30, Color::White());
    t->alignment = c.h;
    t->verticalAlignment = c.v;
    Ink ink = InkOf(Frame(), {255, 255, 255, 255});
    ASSERT_GT(ink.count, 20);
    EXPECT_NEAR((ink.minX + ink.maxX) / 2.0f, c.cx, 25);
    EXPECT_NEAR((ink.minY + ink.maxY) / 2.0f, c.cy, 25);
  }
}

TEST_F(UITextTest, BoldTextIsHeavierThanNormal) {
  GameObject* o = Element("Label", {20, 100}, {360, 60});
  auto* t = o->AddComponent<UIText>("Player One", 28, Color::White());
  int normal = InkOf(Frame(), {255, 255, 255, 255}).count;
  t->fontStyle = FontStyle::Bold;
  int bold = InkOf(Frame(), {255, 255, 255, 255}).count;
  // Bold must add more than a tenth. The product comes first in integer arithmetic: 1005 gives
  // 11055 / 10 = 1105.
  EXPECT_GT(bold, normal * 11 / 10);
}

TEST_F(UITextTest, TextScalesWithTheCanvas) {
  // 800x600 against a 400x300 reference is a factor of 2 on both axes, so it does not matter which
  // axis decides.
  Build(800, 600);
  canvas->referenceResolution = {400, 300};
  GameObject* o = Element("Label", {10, 10}, {380, 60});
  o->AddComponent<UIText>("Scale", 20, Color::White());
  Ink big = InkOf(Frame(), {255, 255, 255, 255});
  Build(400, 300);
  GameObject* o2 = Element("Label", {10, 10}, {380, 60});
  o2->AddComponent<UIText>("Scale", 20, Color::White());
  Ink small = InkOf(Frame(), {255, 255, 255, 255});
  // Widths grow with the factor itself, pixel counts roughly with its square. If neither frame had
  // ink the ratio would be 1, which fails.
  EXPECT_NEAR(static_cast<float>(big.maxX - big.minX) / static_cast<float>(small.maxX - small.minX), 2.0f, 0.25f);
}

}  // namespace
}  // namespace qm::test
