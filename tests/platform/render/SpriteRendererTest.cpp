/*
 * Checks where a sprite's pixels land and in what colour, through transforms, flips, tint,
 * sorting, visibility and picture loading. Most tests place a sprite near the origin, take a frame
 * and sample points just inside and just outside the expected edges. Changes to a sprite are
 * expected to show in the next frame, so one sprite is often altered between captures. Colours are
 * matched with a small tolerance to allow for blending and rounding.
 */
#include <gtest/gtest.h>

#include "RenderFixture.h"

namespace qm::test {
namespace {

const Color32 kRed{255, 0, 0, 255};
const Color32 kBlue{0, 0, 255, 255};
const Color32 kGreen{0, 255, 0, 255};

using SpriteRendererTest = RenderFixture;

TEST_F(SpriteRendererTest, RedSpriteCoversItsWorldRectangleAndNothingElse) {
  AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::Red())), {2, 1, 0});
  Image img = Frame();
  // One unit square centred on (2, 1): pixels 115..124 x 35..44.
  EXPECT_TRUE(PixelIs(img, Px(2), Py(1), kRed));
  // These two points lie 0.1 unit inside opposite corners, and the background samples below lie
  // 0.2 beyond the edges, so a shift or size error of a few pixels fails.
  EXPECT_TRUE(PixelIs(img, Px(1.6f), Py(0.6f), kRed));
  EXPECT_TRUE(PixelIs(img, Px(2.4f), Py(1.4f), kRed));
  EXPECT_TRUE(PixelIs(img, Px(1.3f), Py(1), kBackground));
  EXPECT_TRUE(PixelIs(img, Px(2.7f), Py(1), kBackground));
  EXPECT_TRUE(PixelIs(img, Px(2), Py(1.7f), kBackground));
  EXPECT_TRUE(PixelIs(img, Px(0), Py(0), kBackground));
}

TEST_F(SpriteRendererTest, ScaleAndCameraMoveChangeWhereASpriteLands) {
  SpriteRenderer* s = AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::Red())), {0, 0, 0});
  s->transform().SetLocalScale({3, 1, 1});
  camera->transform().SetPosition({-2, 0, 0});
  Image img = Frame();
  // The sprite spans x -1.5..1.5 and the camera looks at x = -2.
  EXPECT_TRUE(PixelIs(img, Px(2 + 1.2f), Py(0), kRed));
  // With the camera at -2 the sprite's centre appears 2 units right of the middle, at column 120,
  // and covers 105 to 135. The samples fall at 132, 108 and 138.
  EXPECT_TRUE(PixelIs(img, Px(2 - 1.2f), Py(0), kRed));
  EXPECT_TRUE(PixelIs(img, Px(2 + 1.8f), Py(0), kBackground));
}

TEST_F(SpriteRendererTest, NegativeXScaleOrFlipXMirrorsTheSprite) {
  struct Case {
    const char* name;
    float scaleX;
    bool flipX;
    Color32 left, right;
  };
  const Case cases[] = {
      {"plain", 1, false, kRed, kBlue},
      {"negative scale", -1, false, kBlue, kRed},
      {"flipX", 1, true, kBlue, kRed},
      {"both cancel", -1, true, kRed, kBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds a fresh world for each case, so the previous case's sprite is gone and cannot cover
    // this one. It also replaces the renderer and camera pointers.
    SetUp();
    SpriteRenderer* s = AddSprite(Sprite::FromPicture(SplitPicture(Color::Red(), Color::Blue())), {0, 0, 0});
    s->transform().SetLocalScale({c.scaleX, 1, 1});
    s->flipX = c.flipX;
    Image img = Frame();
    EXPECT_TRUE(PixelIs(img, Px(-0.3f), Py(0), c.left));
    EXPECT_TRUE(PixelIs(img, Px(0.3f), Py(0), c.right));
  }
}

TEST_F(SpriteRendererTest, FlipMirrorsAboutThePivotSoTheCharacterStaysInPlace) {
  Picture p = SplitPicture(Color::Red(), Color::Blue());
  // The picture now extends from the object's position to (1, 1) instead of being centred on it,
  // which makes the mirror axis visible.
  p.pivot = {0, 0};  // bottom-left
  SpriteRenderer* s = AddSprite(Sprite::FromPicture(std::move(p)), {0, 0, 0});
  Image plain = Frame();
  EXPECT_TRUE(PixelIs(plain, Px(0.2f), Py(0.5f), kRed));
  EXPECT_TRUE(PixelIs(plain, Px(-0.5f), Py(0.5f), kBackground));
  s->transform().SetLocalScale({-1, 1, 1});
  Image flipped = Frame();
  // Mirrored about x = 0: it now spans -1..0, blue half outermost.
  EXPECT_TRUE(PixelIs(flipped, Px(-0.2f), Py(0.5f), kRed));
  EXPECT_TRUE(PixelIs(flipped, Px(-0.8f), Py(0.5f), kBlue));
  EXPECT_TRUE(PixelIs(flipped, Px(0.5f), Py(0.5f), kBackground));
}

TEST_F(SpriteRendererTest, RotationTurnsTheSpriteCounterClockwise) {
  SpriteRenderer* s = AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::Red())), {0, 0, 0});
  s->transform().SetLocalScale({4, 1, 1});
  // The 4 by 1 bar becomes 1 wide and 4 tall, reaching 2 units up and down, so 1.5 is covered
  // vertically but bare horizontally. One solid colour cannot show the direction of the turn,
  // hence the two-coloured sprite afterwards.
  s->transform().SetRotation(90);
  Image img = Frame();
  EXPECT_TRUE(PixelIs(img, Px(0), Py(1.5f), kRed));
  EXPECT_TRUE(PixelIs(img, Px(0), Py(-1.5f), kRed));
  EXPECT_TRUE(PixelIs(img, Px(1.5f), Py(0), kBackground));
  // Counter-clockwise: the picture's right half ends up on top.
  SetUp();
  SpriteRenderer* split = AddSprite(Sprite::FromPicture(SplitPicture(Color::Red(), Color::Blue())), {0, 0, 0});
  split->transform().SetRotation(90);
  Image turned = Frame();
  EXPECT_TRUE(PixelIs(turned, Px(0), Py(0.3f), kBlue));
  EXPECT_TRUE(PixelIs(turned, Px(0), Py(-0.3f), kRed));
}

TEST_F(SpriteRendererTest, TintMultipliesThePicture) {
  AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::White())), {-3, 0, 0}, Color::Green());
  // Alpha 0.5 mixes halves: red (255 + 10) / 2 is about 133, green 20 / 2 = 10 and blue 30 / 2 =
  // 15.
  AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::White())), {3, 0, 0}, Color(1, 0, 0, 0.5f));
  Image img = Frame();
  EXPECT_TRUE(PixelIs(img, Px(-3), Py(0), kGreen));
  // Half-transparent red over the background.
  EXPECT_TRUE(PixelIs(img, Px(3), Py(0), Color32{133, 10, 15, 255}));
}

TEST_F(SpriteRendererTest, HigherSortingOrderDrawsOnTopWhateverTheCreationOrder) {
  SpriteRenderer* front = AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::Blue())), {0, 0, 0});
  // The blue sprite is created first, so it would be covered if creation order decided.
  front->sortingOrder = 5;
  AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::Red())), {0, 0, 0});
  EXPECT_TRUE(PixelIs(Frame(), Px(0), Py(0), kBlue));
  // Changed after it has already been drawn, so the order has to be taken afresh for the next
  // frame.
  front->sortingOrder = -1;
  EXPECT_TRUE(PixelIs(Frame(), Px(0), Py(0), kRed));
}

TEST_F(SpriteRendererTest, DisabledOrInactiveSpritesAreNotDrawn) {
  SpriteRenderer* s = AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::Red())), {0, 0, 0});
  s->SetEnabled(false);
  EXPECT_TRUE(PixelIs(Frame(), Px(0), Py(0), kBackground));
  // Switched back on before the object is deactivated, so that each switch is shown to hide the
  // sprite by itself.
  s->SetEnabled(true);
  s->gameObject().SetActive(false);
  EXPECT_TRUE(PixelIs(Frame(), Px(0), Py(0), kBackground));
  s->gameObject().SetActive(true);
  EXPECT_TRUE(PixelIs(Frame(), Px(0), Py(0), kRed));
  world->Destroy(&s->gameObject());
  // The destruction is carried out by the step; after it the renderer must also have dropped its
  // entry, not merely skip drawing it.
  world->Step(0.02f);
  EXPECT_EQ(renderer->DrawableCount(), 0u);
  EXPECT_TRUE(PixelIs(Frame(), Px(0), Py(0), kBackground));
}

TEST_F(SpriteRendererTest, MissingPictureShowsThePlaceholderAndLogsOneLineNamingIt) {
  AddSprite(Sprite::FromPath("Sprites/NoSuchPicture"), {-3, 0, 0});
  AddSprite(Sprite::FromPath("Sprites/NoSuchPicture"), {3, 0, 0});
  Image img;
  // Two sprites over three frames ask for the same missing picture six times, yet the log must
  // hold a single line.
  for (int i = 0; i < 3; ++i) img = Frame();
  int lines = 0;
  for (const LogLine& l : world->GetLog().Lines())
    if (l.level == LogLevel::Error && l.text.find("Sprites/NoSuchPicture") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1);
  // A magenta and black checker of 4-pixel cells over 16 pixels.
  int magenta = 0, black = 0;
  // Screen y runs downwards, so the higher world y gives the first row. The loops visit 10 x 10
  // pixels, of which each colour should take about half; a threshold of 20 leaves room for cells
  // of 2.5 screen pixels.
  for (int y = Py(0.45f); y <= Py(-0.45f); ++y)
    for (int x = Px(-3.45f); x <= Px(-2.55f); ++x) {
      Color32 c = img.At(x, y);
      magenta += Near(c, {255, 0, 255, 255});
      black += Near(c, {0, 0, 0, 255});
    }
  EXPECT_GT(magenta, 20);
  EXPECT_GT(black, 20);
}

TEST_F(SpriteRendererTest, ContentPicturesLoadFromPixelArtFiles) {
  AddSprite(Sprite::FromPath("Sprites/Tiles", 0), {0, 0, 0});
  Frame();
  EXPECT_FALSE(world->GetLog().Contains("cannot be loaded", LogLevel::Error));
  // Asks the painter for the picture behind the path, as pixels alone would not tell a loaded
  // picture from the placeholder.
  const Picture& p = renderer->GetPainter().PictureOf(Sprite::FromPath("Sprites/Tiles"));
  EXPECT_FALSE(p.placeholder);
  EXPECT_GT(p.frameCount, 1);
}

TEST_F(SpriteRendererTest, RepeatedDrawsFromTheBakedCopyLookLikeTheFirstDraw) {
  // The first frame draws through SDL's scaling and tinting; later frames
  // copy a look baked at the final size. They must not differ visibly.
  SpriteRenderer* a = AddSprite(Sprite::FromPath("Sprites/Wizard", 2), {-3, 0, 0}, Color(1, 0.5f, 0.5f, 1));
  a->transform().SetLocalScale({-2, 2, 1});
  AddSprite(Sprite::FromPath("Sprites/Tiles", 3), {2.5f, 0.5f, 0})->transform().SetLocalScale({3, 3, 1});
  Image first = Frame();
  // A picture is baked only after two drawn frames, so this one is needed before the third can use
  // the copy.
  Frame();
  Image baked = Frame();
  ASSERT_EQ(first.rgb.size(), baked.rgb.size());
  int differ = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) differ += !Near(first.At(x, y), baked.At(x, y), 3);
  // Nearest-pixel rounding may shift an edge by a pixel here and there.
  EXPECT_LT(differ, kWidth * kHeight / 200);
}

TEST(RendererWorld, AWorldWithoutARendererDrawsNothingAndARendererAddedLaterFindsItsSprites) {
  World world(WorldConfig{"late", 1, nullptr});
  GameObject* cam = world.CreateObject("Camera");
  cam->AddComponent<Camera>()->backgroundColor = Color::Black();
  GameObject* o = world.CreateObject("Sprite");
  o->AddComponent<SpriteRenderer>(Sprite::FromPath("Sprites/NotLoadedHeadless"));
  for (int i = 0; i < 3; ++i) world.Step(0.02f);
  // Headless: the picture was never even looked for.
  EXPECT_FALSE(world.GetLog().Contains("NotLoadedHeadless"));

  // The sprite has existed for three steps by now, so the renderer has to pick up components
  // created before it.
  Renderer& r = world.AddService(Renderer::CreateOffscreen(64, 64));
  // A picture made in code needs no content file, so the result depends only on the sprite being
  // found.
  o->GetComponent<SpriteRenderer>()->sprite = Sprite::FromPicture(Picture::Solid(16, 16, Color::Red()));
  world.Step(0.02f);
  EXPECT_EQ(r.DrawableCount(), 1u);
  // Camera and sprite are both at the origin, which is the middle of the 64x64 target.
  EXPECT_TRUE(PixelIs(r.CaptureFrame(), 32, 32, {255, 0, 0, 255}));
}

}  // namespace
}  // namespace qm::test
