/*
 * Exercises the renderer as a whole: when a finished frame can be captured, saving it, resizing
 * the target, mapping between camera and screen, and choosing an offscreen target. A second
 * fixture writes small picture files to a temporary folder to compare the first draws of a picture
 * with the later ones copied from a baked look. Tests add sprites, step the world so a frame is
 * drawn, then read pixels from the capture. The world owns the renderer, so the raw renderer
 * pointers are valid only as long as the world is.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <unistd.h>

#include "RenderFixture.h"
#include "platform/render/Png.h"

namespace qm::test {
namespace {

using RendererTest = RenderFixture;

// A component whose routine waits for the end of the frame before it captures, so the copy holds
// what was drawn in that same step. The renderer pointer must be set before the routine resumes.
struct Shooter : Component {
  Renderer* renderer = nullptr;
  Image shot;
  Routine Shoot() {
    co_await EndOfFrame{};
    shot = renderer->CaptureFrame();
  }
};

TEST_F(RendererTest, AnEndOfFrameRoutineCapturesTheFinishedFrame) {
  AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::Red())), {0, 0, 0});
  auto* shooter = world->CreateObject("Shooter")->AddComponent<Shooter>();
  shooter->renderer = renderer;
  World::Scope scope(*world);
  shooter->StartRoutine(shooter->Shoot());
  world->Step(0.02f);
  ASSERT_EQ(shooter->shot.width, kWidth);
  ASSERT_EQ(shooter->shot.height, kHeight);
  EXPECT_TRUE(PixelIs(shooter->shot, Px(0), Py(0), {255, 0, 0, 255}));
}

TEST_F(RendererTest, CaptureAtEndOfFrameRunsOnceWithTheNextFrame) {
  int calls = 0;
  Color32 seen;
  // Registered before the sprite exists: the callback must wait for the next frame, where it sees
  // blue, and then be dropped, so the second step leaves the count at 1.
  renderer->CaptureAtEndOfFrame([&](const Image& img) {
    ++calls;
    seen = img.At(Px(0), Py(0));
  });
  AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::Blue())), {0, 0, 0});
  world->Step(0.02f);
  world->Step(0.02f);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(Near(seen, {0, 0, 255, 255}));
}

TEST_F(RendererTest, SavePngWritesTheFrameAndReportsAFailureInOneLine) {
  AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::Green())), {0, 0, 0});
  world->Step(0.02f);
  std::string path = (std::filesystem::temp_directory_path() / "qm_render_shot.png").string();
  ASSERT_TRUE(renderer->SavePng(path));
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto pic = Png::Decode(bytes);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, kWidth);
  // Compared exactly rather than with the usual tolerance, since PNG is lossless and the sprite is
  // opaque.
  EXPECT_EQ(pic->At(Px(0), Py(0)), (Color32{0, 255, 0, 255}));
  EXPECT_EQ(pic->At(1, 1), kBackground);
  std::filesystem::remove(path);

  World::Scope scope(*world);
  // A failed save returns false and leaves an error naming the path in the world's log.
  EXPECT_FALSE(renderer->SavePng("/nonexistent-dir/shot.png"));
  EXPECT_TRUE(world->GetLog().Contains("/nonexistent-dir/shot.png", LogLevel::Error));
}

TEST_F(RendererTest, ResizingTheOffscreenTargetKeepsPicturesAndFollowsTheNewShape) {
  AddSprite(Sprite::FromPicture(Picture::Solid(16, 16, Color::Red())), {0, 0, 0});
  world->Step(0.02f);
  renderer->Resize(100, 200);  // portrait
  Image img = Frame();
  ASSERT_EQ(img.width, 100);
  ASSERT_EQ(img.height, 200);
  // Camera size 5 over 200 pixels: 20 pixels per unit.
  EXPECT_TRUE(PixelIs(img, 50 + 8, 100 - 8, {255, 0, 0, 255}));
  // The square now reaches 10 pixels from the centre at (50, 100), so 8 is inside and 12 outside.
  // Px and Py are no use here, as they assume the fixture's original size.
  EXPECT_TRUE(PixelIs(img, 50 + 12, 100, kBackground));
}

TEST_F(RendererTest, CameraMapsWorldAndScreenBothWays) {
  camera->transform().SetPosition({3, -1, 0});
  world->Step(0.02f);
  // The point lies one unit right of and one above the camera, hence 10 pixels right and 10 up.
  // Screen y grows downwards, which gives (110, 40).
  Vec2 s = camera->WorldToScreenPoint({4, 0, 0});
  EXPECT_EQ(s, (Vec2{kWidth / 2 + 10.0f, kHeight / 2 - 10.0f}));
  EXPECT_EQ(camera->ScreenToWorldPoint(s), (Vec3{4, 0, 0}));
  // Main takes no world argument, so it relies on the scope to tell it which world is meant.
  World::Scope scope(*world);
  EXPECT_EQ(Camera::Main(), camera);
}

// Pictures from content files are baked once drawn in two frames and then
// blitted straight into the offscreen surface; pictures made in code go
// through SDL. One frame mixes both.
class BakedDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time out of each other's folder.
    root = std::filesystem::temp_directory_path() / ("qm-baked-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    WritePicture("Solid", "#00ff00");
    WritePicture("Glass", "#0000ff80");
    world = std::make_unique<World>(WorldConfig{"baked", 7, nullptr});
    renderer = &world->AddService(Renderer::CreateOffscreen(kWidth, kHeight, root.string()));
    GameObject* cam = world->CreateObject("Camera");
    cam->AddComponent<Camera>()->backgroundColor = Color::FromBytes(kBackground.r, kBackground.g, kBackground.b);
  }
  void TearDown() override {
    // The world goes first, taking the renderer with it, so nothing is still using the folder when
    // it is deleted.
    world.reset();
    std::filesystem::remove_all(root);
  }

  // 16x16 of one colour: one world unit.
  void WritePicture(const std::string& name, const std::string& colour) {
    std::ofstream out(root / (name + ".px"));
    out << "x " << colour << "\n---\n";
    for (int y = 0; y < 16; ++y) out << std::string(16, 'x') << "\n";
  }

  void Add(Sprite sprite, float x, int order) {
    GameObject* o = world->CreateObject("Sprite");
    o->transform.SetPosition({x, 0, 0});
    o->AddComponent<SpriteRenderer>(std::move(sprite), Color::White(), order);
  }

  // SDL's blend of `c` at alpha `a` over `under`.
  static Color32 Over(Color32 c, int a, Color32 under) {
    // Each product is shifted down on its own, so both halves round down. Blue at 128 over red
    // gives 255 * 128 >> 8 = 127 for blue and 255 * 127 >> 8 = 126 for red; a single shift of the
    // sum could come out one higher.
    auto mix = [&](int s, int d) { return static_cast<std::uint8_t>((s * a >> 8) + (d * (255 - a) >> 8)); };
    return {mix(c.r, under.r), mix(c.g, under.g), mix(c.b, under.b), 255};
  }

  std::filesystem::path root;
  std::unique_ptr<World> world;
  Renderer* renderer = nullptr;
};

TEST_F(BakedDrawTest, BakedAndUnbakedDrawsStackInSortingOrderInEveryFrame) {
  Add(Sprite::FromPath("Solid"), -1.0f, 0);
  Add(Sprite::FromPicture(Picture::Solid(16, 16, Color::Red())), -0.5f, 1);
  Add(Sprite::FromPath("Glass"), 0.0f, 2);
  const Color32 red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  // Three frames cover both routes: the file pictures are drawn through SDL at first and from
  // their baked copies by the third, while the red one stays with SDL throughout. The order must
  // hold in each.
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    world->Step(0.02f);
    Image img = renderer->CaptureFrame();
    const int y = kHeight / 2;
    // The squares cover columns 85 to 95, 90 to 100 and 95 to 105. The samples at 87, 92, 97 and
    // 103 therefore see green alone, red over green, glass over red and glass over background.
    EXPECT_TRUE(PixelIs(img, kWidth / 2 - 13, y, {0, 255, 0, 255}));
    EXPECT_TRUE(PixelIs(img, kWidth / 2 - 8, y, red));
    EXPECT_TRUE(PixelIs(img, kWidth / 2 - 3, y, Over(blue, 128, red)));
    EXPECT_TRUE(PixelIs(img, kWidth / 2 + 3, y, Over(blue, 128, kBackground)));
  }
}

TEST_F(BakedDrawTest, TheBackgroundShowsWhereverTheFirstPictureLeavesItUncovered) {
  GameObject* o = world->CreateObject("Cover");
  auto* cover = o->AddComponent<SpriteRenderer>(Sprite::FromPath("Solid"));
  o->transform.SetLocalScale({30, 30, 1});  // 300 pixels a side, more than the target
  const Color32 green{0, 255, 0, 255}, glass = Over({0, 0, 255, 255}, 128, kBackground);
  struct Step {
    const char* name;
    const char* picture;
    float x;
    Color32 left, right;
  } steps[] = {
      {"an opaque picture over everything", "Solid", 0, green, green},
      {"moved off the left part", "Solid", 16, kBackground, green},
      {"a see-through one over everything", "Glass", 0, glass, glass},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    cover->sprite = Sprite::FromPath(step.picture);
    o->transform.SetPosition({step.x, 0, 0});
    // Enough frames to reach the baked copy. They also show that each frame starts afresh, as
    // glass drawn three times over an uncleared surface would build up beyond a single blend.
    for (int i = 0; i < 3; ++i) world->Step(0.02f);
    Image img = renderer->CaptureFrame();
    EXPECT_TRUE(PixelIs(img, 0, 0, step.left));
    EXPECT_TRUE(PixelIs(img, 5, kHeight - 1, step.left));
    EXPECT_TRUE(PixelIs(img, kWidth - 1, kHeight / 2, step.right));
  }
}

TEST_F(BakedDrawTest, AfterAResizeBakedLooksDrawIntoTheNewSurface) {
  Add(Sprite::FromPath("Glass"), 0.0f, 0);
  // Bakes the look at 10 pixels per unit, so the resize leaves behind both a look of the wrong
  // size and a surface that is no longer the target.
  for (int i = 0; i < 3; ++i) world->Step(0.02f);
  renderer->Resize(100, 200);
  for (int i = 0; i < 3; ++i) world->Step(0.02f);
  Image img = renderer->CaptureFrame();
  ASSERT_EQ(img.height, 200);
  // Camera size 5 over 200 pixels: the unit square is 20 pixels wide.
  EXPECT_TRUE(PixelIs(img, 50 + 8, 100 - 8, Over({0, 0, 255, 255}, 128, kBackground)));
  EXPECT_TRUE(PixelIs(img, 50 + 12, 100, kBackground));
}

TEST(RendererCreate, WithoutADisplayOrWhenHeadlessItDrawsOffscreen) {
  struct Case {
    const char* name;
    const char* driver;  // SDL_VIDEODRIVER, or null to leave it unset
    bool headless;
  };
  const Case cases[] = {{"headless asked", nullptr, true}, {"offscreen driver", "offscreen", false}, {"dummy driver", "dummy", false}};
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  std::string saved = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.driver) setenv("SDL_VIDEODRIVER", c.driver, 1);
    RendererConfig config;
    config.width = 320;
    config.height = 180;
    config.headless = c.headless;
    auto r = Renderer::Create(config);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->IsWindow());
    EXPECT_EQ(r->Width(), 320);
    EXPECT_EQ(r->Height(), 180);
  }
  // The environment is shared by the whole process, so it is put back for the tests that run
  // later.
  if (saved.empty()) {
    unsetenv("SDL_VIDEODRIVER");
  } else {
    setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace qm::test
