// The menu's backdrop at the game's window sizes (a desktop window, a phone
// on its side and upright): the sky leaves no pixel of the clear colour
// anywhere, and no backdrop sprite is drawn larger than the screen, since
// SDL's software renderer scales such a sprite whole, off-screen part and
// all, on every frame.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "app/game/ClientWorld.h"
#include "menu/MenuScene.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"
#include "platform/render/Camera.h"
#include "platform/render/Renderer.h"
#include "platform/render/SpriteRenderer.h"
#include "tests/common/SharedContent.h"
#include "tests/common/WindowShapes.h"

namespace qm {
namespace {

constexpr float kDt = 1.0f / 60;

using test::CountColour;
using test::WindowSize;
constexpr auto& kSizes = test::kWindowShapes;

// The menu scene as the game builds it, drawn offscreen, with its
// interface hidden so only the backdrop shows.
class MenuBackdrop {
 public:
  explicit MenuBackdrop(WindowSize size) {
    ClientConfig cc;
    cc.name = "menu-backdrop";
    cc.seed = 5;
    cc.display = Display::Offscreen;
    cc.width = size.width;
    cc.height = size.height;
    cc.settingsPath = (std::filesystem::temp_directory_path() / "qm-menu-backdrop-settings.json").string();
    world = MakeClientWorld(cc, test::SharedContent());
    EXPECT_NE(world, nullptr);
    if (!world) return;
    world->Step(kDt);
    World::Scope scope(*world);
    renderer = world->GetService<Renderer>();
    camera = Camera::Main();
    EXPECT_NE(camera, nullptr);
    if (GameObject* ui = world->Find(menuscene::kInterfaceName)) ui->SetActive(false);
  }

  Image Frame() {
    World::Scope scope(*world);
    world->Step(kDt);
    return renderer->CaptureFrame();
  }

  std::unique_ptr<World> world;
  Renderer* renderer = nullptr;
  Camera* camera = nullptr;
};

TEST(MenuBackdrop, TheSkyCoversEveryWindowShape) {
  // Whatever the sky leaves uncovered shows the camera's clear colour.
  const Color32 clear{255, 0, 255, 255};
  for (const WindowSize& size : kSizes) {
    SCOPED_TRACE(size.name);
    MenuBackdrop m(size);
    ASSERT_TRUE(m.world && m.renderer && m.camera);
    m.camera->backgroundColor = Color::FromBytes(clear.r, clear.g, clear.b);
    Image img = m.Frame();
    ASSERT_EQ(img.width, size.width);
    ASSERT_EQ(img.height, size.height);
    const int bare = CountColour(img, clear);
    if (bare == 0) continue;
    auto file = std::filesystem::temp_directory_path() /
                ("qm-menu-backdrop-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png");
    m.renderer->SavePng(file.string());
    ADD_FAILURE() << bare << " bare pixels; frame in " << file;
  }
}

TEST(MenuBackdrop, NoSpriteIsDrawnLargerThanTheScreen) {
  for (const WindowSize& size : kSizes) {
    SCOPED_TRACE(size.name);
    MenuBackdrop m(size);
    ASSERT_TRUE(m.world && m.renderer && m.camera);
    m.Frame();
    World::Scope scope(*m.world);
    const float ppu = m.camera->PixelsPerUnit(size.height);
    const float screen = static_cast<float>(size.width) * static_cast<float>(size.height);
    int sprites = 0;
    for (GameObject* root : m.world->RootObjects())
      for (SpriteRenderer* s : root->GetComponentsInChildren<SpriteRenderer>()) {
        if (!s->isActiveAndEnabled()) continue;
        ++sprites;
        const Picture& pic = m.renderer->GetPainter().PictureOf(s->sprite);
        const float unitPixels = s->sprite.pixelsPerUnit > 0 ? s->sprite.pixelsPerUnit : pic.pixelsPerUnit;
        const Vec3 scale = s->transform().lossyScale();
        const float w = pic.FrameWidth() / unitPixels * std::fabs(scale.x) * ppu;
        const float h = pic.height / unitPixels * std::fabs(scale.y) * ppu;
        EXPECT_LE(w * h, screen) << s->gameObject().name << " is drawn " << w << " x " << h << " pixels";
      }
    EXPECT_GE(sprites, 1);
  }
}

}  // namespace
}  // namespace qm
