/*
 * Checks the numbers that canvas layout produces: the scale for different screen shapes and the
 * screen rectangles of anchored, scaled, stacked and gridded elements. The layout tests place
 * elements, call Layout directly without running a frame, and read screenRect. After a property
 * changes they call Layout again, since the rectangles are worked out there.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "UIFixture.h"
#include "platform/ui/GridLayout.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/VerticalLayout.h"

namespace qm::test {
namespace {

using CanvasTest = UIFixture;

TEST_F(CanvasTest, ScaleFollowsTheScreenForPhoneAndDesktopShapes) {
  struct Case {
    const char* name;
    int w, h;
    float match;
    float scale;
  };
  // For 720x1280 the width ratio is 720/1280 = 0.5625 and the height ratio 1280/720 = 1.7778.
  // Match 0 takes the first and 1 the second. Match 0.5 gives their geometric mean, the root of
  // 0.5625 * 1.7778, which is 1; a plain average would give 1.17.
  const Case cases[] = {
      {"reference", 1280, 720, 0.5f, 1},
      {"double", 2560, 1440, 0.5f, 2},
      {"half", 640, 360, 0, 0.5f},
      {"portrait phone, fit width", 720, 1280, 0, 0.5625f},
      {"portrait phone, fit height", 720, 1280, 1, 1.7778f},
      {"portrait phone, halfway", 720, 1280, 0.5f, 1.0f},
      {"wide desktop, fit height", 2560, 1080, 1, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas probe;
    probe.referenceResolution = {1280, 720};
    probe.matchWidthOrHeight = c.match;
    EXPECT_NEAR(probe.ScaleFor(c.w, c.h), c.scale, 1e-3f);
  }
}

TEST_F(CanvasTest, AnchoredElementsStayPinnedToTheirCornersOnEveryShape) {
  struct Case {
    const char* name;
    int w, h;
  };
  const Case cases[] = {{"landscape", 1280, 720}, {"portrait", 720, 1280}, {"small", 640, 360}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c.w, c.h);
    // Build has set the reference to the screen size, which would make the scale 1 for every
    // shape, so it is put back to a fixed one.
    canvas->referenceResolution = {1280, 720};
    canvas->matchWidthOrHeight = 0.5f;
    GameObject* topRight = world->CreateObject("TopRight", &canvas->gameObject());
    RectTransform* tr = RectTransform::Of(*topRight);
    // Anchor uses the same point as the pivot, so it is the element's own top-right corner that
    // sits 10 units in from the screen's. On the small screen the scale is 0.5: the right edge is
    // at 640 - 5 = 635 and the width is 50.
    tr->Anchor({1, 0}, {-10, 10}, {100, 50});
    GameObject* bottomCentre = world->CreateObject("BottomCentre", &canvas->gameObject());
    RectTransform* bc = RectTransform::Of(*bottomCentre);
    bc->Anchor({0.5f, 1}, {0, 0}, {200, 40});
    GameObject* full = world->CreateObject("Full", &canvas->gameObject());
    RectTransform* fr = RectTransform::Of(*full);
    fr->Stretch(20, 20, 20, 20);
    canvas->Layout();
    float s = canvas->scaleFactor();
    EXPECT_NEAR(tr->screenRect().Right(), c.w - 10 * s, 0.01f);
    EXPECT_NEAR(tr->screenRect().y, 10 * s, 0.01f);
    EXPECT_NEAR(tr->screenRect().w, 100 * s, 0.01f);
    EXPECT_NEAR(bc->screenRect().Bottom(), c.h, 0.01f);
    EXPECT_NEAR(bc->screenRect().Center().x, c.w / 2.0f, 0.01f);
    EXPECT_NEAR(fr->screenRect().x, 20 * s, 0.01f);
    EXPECT_NEAR(fr->screenRect().Right(), c.w - 20 * s, 0.01f);
    EXPECT_NEAR(fr->screenRect().Bottom(), c.h - 20 * s, 0.01f);
  }
}

TEST_F(CanvasTest, LocalScaleScalesAnElementAndItsChildrenAboutItsPivot) {
  GameObject* panel = Element("Panel", {100, 100}, {100, 100});
  GameObject* child = Element("Child", {0, 0}, {50, 50}, panel);
  panel->transform.SetLocalScale({2, 2, 1});
  canvas->Layout();
  RectF p = RectTransform::Of(*panel)->screenRect();
  // Pivot is the top-left corner (Anchor at (0,0)): it grows right and down.
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.w, 200);
  RectF c = RectTransform::Of(*child)->screenRect();
  // The child's own scale is 1, but the panel's 2 applies to it as well: 50 units become 100
  // pixels.
  EXPECT_EQ(c.x, 100);
  EXPECT_EQ(c.w, 100);
  // Pivot and position move together, so the unscaled panel would still cover 100 to 200. Scaling
  // by 2 now grows it to both sides of 150, giving 50 to 250.
  RectTransform::Of(*panel)->pivot = {0.5f, 0.5f};
  RectTransform::Of(*panel)->anchoredPosition = {150, 150};
  canvas->Layout();
  p = RectTransform::Of(*panel)->screenRect();
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.Right(), 250);
}

TEST_F(CanvasTest, VerticalLayoutStacksActiveChildrenWithSpacing) {
  GameObject* list = Element("List", {50, 20}, {200, 260});
  auto* v = list->AddComponent<VerticalLayout>();
  v->spacing = 10;
  v->padding = {5, 5, 5, 5};
  // The position (999, 999) must be overruled: the layout puts A at the list's corner plus
  // padding, (55, 25).
  GameObject* a = Element("A", {999, 999}, {100, 30}, list);
  GameObject* hidden = Element("Hidden", {0, 0}, {100, 30}, list);
  GameObject* b = Element("B", {0, 0}, {80, 40}, list);
  // An inactive child takes neither height nor spacing. If it counted, B would start at 105
  // instead of 65.
  hidden->SetActive(false);
  canvas->Layout();
  RectF ra = RectTransform::Of(*a)->screenRect(), rb = RectTransform::Of(*b)->screenRect();
  EXPECT_EQ(ra.x, 55);
  EXPECT_EQ(ra.y, 25);
  EXPECT_EQ(rb.y, 25 + 30 + 10);
  EXPECT_EQ(rb.h, 40);
  // The width now comes from the list, 200 less 5 on each side, instead of B's own 80. Bottom
  // alignment makes the last active child end at the lower padding.
  v->controlChildWidth = true;
  v->childAlignmentV = VAlign::Bottom;
  canvas->Layout();
  rb = RectTransform::Of(*b)->screenRect();
  EXPECT_EQ(rb.w, 190);
  EXPECT_EQ(rb.Bottom(), 20 + 260 - 5);
}

TEST_F(CanvasTest, GridLayoutFillsRowsLeftToRight) {
  GameObject* grid = Element("Grid", {0, 0}, {230, 300});
  auto* g = grid->AddComponent<GridLayout>();
  // Two cells and their gap need 210 of the 230 units and a third would need 320, so rows hold
  // two. The cells' own 1x1 size is ignored, and rows lie 50 + 5 apart.
  g->cellSize = {100, 50};
  g->spacing = {10, 5};
  std::vector<GameObject*> cells;
  for (int i = 0; i < 5; ++i) cells.push_back(Element("Cell", {0, 0}, {1, 1}, grid));
  canvas->Layout();
  auto at = [&](int i) { return RectTransform::Of(*cells[i])->screenRect(); };
  EXPECT_EQ(at(0).x, 0);
  EXPECT_EQ(at(1).x, 110);
  EXPECT_EQ(at(2).x, 0);  // two fit in 230
  EXPECT_EQ(at(2).y, 55);
  EXPECT_EQ(at(4).y, 110);
  EXPECT_EQ(at(4).w, 100);
  // A set column count goes before the width: the third cell starts at 220 and runs past the
  // grid's edge at 230.
  g->columns = 3;
  canvas->Layout();
  EXPECT_EQ(at(2).x, 220);
  EXPECT_EQ(at(3).y, 55);
}

}  // namespace
}  // namespace qm::test
