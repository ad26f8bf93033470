#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "RenderFixture.h"
#include "platform/render/Png.h"

namespace qm::test {
namespace {

using RendererTest = RenderFixture;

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
  EXPECT_EQ(pic->At(Px(0), Py(0)), (Color32{0, 255, 0, 255}));
  EXPECT_EQ(pic->At(1, 1), kBackground);
  std::filesystem::remove(path);

  World::Scope scope(*world);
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
  EXPECT_TRUE(PixelIs(img, 50 + 12, 100, kBackground));
}

TEST_F(RendererTest, CameraMapsWorldAndScreenBothWays) {
  camera->transform().SetPosition({3, -1, 0});
  world->Step(0.02f);
  Vec2 s = camera->WorldToScreenPoint({4, 0, 0});
  EXPECT_EQ(s, (Vec2{kWidth / 2 + 10.0f, kHeight / 2 - 10.0f}));
  EXPECT_EQ(camera->ScreenToWorldPoint(s), (Vec3{4, 0, 0}));
  World::Scope scope(*world);
  EXPECT_EQ(Camera::Main(), camera);
}

TEST(RendererCreate, WithoutADisplayOrWhenHeadlessItDrawsOffscreen) {
  struct Case {
    const char* name;
    const char* driver;  // SDL_VIDEODRIVER, or null to leave it unset
    bool headless;
  };
  const Case cases[] = {{"headless asked", nullptr, true}, {"offscreen driver", "offscreen", false}, {"dummy driver", "dummy", false}};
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
  if (saved.empty()) {
    unsetenv("SDL_VIDEODRIVER");
  } else {
    setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace qm::test
