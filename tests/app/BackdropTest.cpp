// The match as a player sees it behind the map: on every shipped map and at
// the game's window sizes (a desktop window, a phone on its side and
// upright), the camera's farthest positions show no edge of the backdrop,
// an upright phone can still bring a character at the map's sides into
// view, and clouds go back to their start out of sight.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/game/GameContent.h"
#include "platform/engine/World.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/render/Camera.h"
#include "platform/render/Renderer.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/resources/Resources.h"
#include "presentation/BackgroundObjectMover.h"
#include "presentation/CameraController.h"
#include "presentation/CameraFit.h"
#include "tests/common/SharedContent.h"
#include "tests/common/WindowShapes.h"
#include "world/MapLoader.h"

namespace qm {
namespace {

constexpr float kDt = 1.0f / 60;
// The death shake's reach (Player's shake of the main camera).
constexpr float kShake = 0.1f;

using test::CountColour;
using test::WindowSize;
constexpr auto& kSizes = test::kWindowShapes;

std::vector<std::string> ShippedMaps() {
  Log log("maps");
  std::vector<std::string> maps = Resources().List("Maps", &log);
  EXPECT_GE(maps.size(), 4u);
  return maps;
}

// The match scene with one map built and nobody in it, rendered offscreen;
// the camera follows `target` (a bare object).
class MatchView {
 public:
  MatchView(const std::string& map, WindowSize size) : world_(WorldConfig{"backdrop", 1, nullptr}), scope_(world_) {
    world_.AddService(std::make_unique<Resources>());
    world_.AddService(std::make_unique<PhysicsWorld>());
    renderer = &world_.AddService(Renderer::CreateOffscreen(size.width, size.height));
    InstallGame(world_, test::SharedContent());
    world_.LoadScene("Game");
    world_.Step(kDt);
    camera = Camera::Main();
    EXPECT_NE(camera, nullptr);
    EXPECT_TRUE(MapLoader::inst && MapLoader::inst->LoadMap(map)) << map;
    target = world_.CreateObject("Target");
    CameraController::player() = target;
    world_.Step(kDt);
  }

  // Follows the target until the camera rests (the follow halves the gap
  // each frame).
  void RestWithTargetAt(Vec3 p) {
    CameraController::player() = target;
    target->transform.SetPosition(p);
    Vec3 last = camera->transform().position();
    for (int i = 0; i < 120; ++i) {
      world_.Step(kDt);
      Vec3 now = camera->transform().position();
      if (i > 0 && Distance(now, last) < 1e-4f) return;
      last = now;
    }
    ADD_FAILURE() << "the camera did not come to rest";
  }

  // Draws a frame with the camera held where it is, plus `nudge`.
  Image FrameNudged(Vec2 nudge) {
    CameraController::player() = nullptr;
    camera->transform().SetPosition(camera->transform().position() + Vec3(nudge.x, nudge.y, 0));
    world_.Step(kDt);
    return renderer->CaptureFrame();
  }

  // The world rectangle the camera shows (min, max).
  void View(Vec2& min, Vec2& max) const {
    const float hh = camera->orthographicSize;
    const float hw = hh * static_cast<float>(renderer->Width()) / static_cast<float>(renderer->Height());
    const Vec2 c = camera->transform().position().xy();
    min = {c.x - hw, c.y - hh};
    max = {c.x + hw, c.y + hh};
  }

  Vec2 ScreenOf(Vec3 p) const { return camera->WorldToScreenPoint(p); }

  void HideAllButTheBackdrop() {
    if (GameObject* map = MapLoader::inst->Container()) map->SetActive(false);
    if (GameObject* hud = world_.Find("HUD")) hud->SetActive(false);
  }

  World& world() { return world_; }

  Renderer* renderer = nullptr;
  Camera* camera = nullptr;
  GameObject* target = nullptr;

 private:
  World world_;
  World::Scope scope_;
};

// Far enough out in every direction that the camera rests at its limits.
const Vec3 kFar[] = {{-1000, -1000, 0}, {1000, -1000, 0}, {-1000, 1000, 0}, {1000, 1000, 0}};

TEST(MatchBackdrop, NoEdgeOfItShowsWhereverTheCameraGoesOnEveryMapAndWindow) {
  // Whatever the layers leave uncovered shows the camera's clear colour.
  const Color32 clear{255, 0, 255, 255};
  for (const std::string& map : ShippedMaps())
    for (const WindowSize& size : kSizes) {
      SCOPED_TRACE(map + ", " + size.name);
      MatchView v(map, size);
      v.HideAllButTheBackdrop();
      v.camera->backgroundColor = Color::FromBytes(clear.r, clear.g, clear.b);
      for (Vec3 far : kFar) {
        v.RestWithTargetAt(far);
        const Vec2 out{far.x > 0 ? kShake : -kShake, far.y > 0 ? kShake : -kShake};
        Image img = v.FrameNudged(out);
        const int bare = CountColour(img, clear);
        if (bare == 0) continue;
        auto file = std::filesystem::temp_directory_path() / ("qm-backdrop-" + map + "-" + std::to_string(size.width) + "x" +
                                                               std::to_string(size.height) + ".png");
        v.renderer->SavePng(file.string());
        Vec3 at = v.camera->transform().position();
        ADD_FAILURE() << bare << " bare pixels with the camera at (" << at.x << ", " << at.y << "); frame in " << file;
      }
    }
}

TEST(MatchBackdrop, ACharacterAtEitherSideOfTheMapComesIntoViewOnEveryWindow) {
  for (const std::string& map : ShippedMaps())
    for (const WindowSize& size : kSizes) {
      SCOPED_TRACE(map + ", " + size.name);
      MatchView v(map, size);
      std::vector<Vec3> surface = MapLoader::inst->GetSurfacePositions();
      ASSERT_FALSE(surface.empty());
      Vec3 left = surface[0], right = surface[0];
      for (Vec3 s : surface) {
        if (s.x < left.x) left = s;
        if (s.x > right.x) right = s;
      }
      for (Vec3 standing : {left, right}) {
        v.RestWithTargetAt(standing);
        Vec2 at = v.ScreenOf(standing);
        // the character's half width (0.3) plus a little, in pixels
        const float margin = 0.5f * v.camera->PixelsPerUnit(size.height);
        EXPECT_GE(at.x, margin) << "standing at x = " << standing.x;
        EXPECT_LE(at.x, static_cast<float>(size.width) - margin) << "standing at x = " << standing.x;
        EXPECT_GE(at.y, 0.0f);
        EXPECT_LE(at.y, static_cast<float>(size.height));
      }
    }
}

bool Overlaps(Vec2 aMin, Vec2 aMax, Vec2 bMin, Vec2 bMax) {
  return aMin.x < bMax.x && bMin.x < aMax.x && aMin.y < bMax.y && bMin.y < aMax.y;
}

TEST(MatchBackdrop, CloudsGoBackToTheirStartOutOfSightOfEveryView) {
  for (const std::string& map : ShippedMaps())
    for (const WindowSize& size : kSizes) {
      SCOPED_TRACE(map + ", " + size.name);
      MatchView v(map, size);
      std::vector<std::pair<Vec2, Vec2>> views;
      for (Vec3 far : kFar) {
        v.RestWithTargetAt(far);
        Vec2 lo, hi;
        v.View(lo, hi);
        views.push_back({lo - Vec2{kShake, kShake}, hi + Vec2{kShake, kShake}});
      }
      int clouds = 0;
      for (GameObject* o : v.world().RootObjects()) {
        auto* mover = o->GetComponent<BackgroundObjectMover>();
        auto* sprite = o->GetComponent<SpriteRenderer>();
        if (!mover || !sprite) continue;
        ++clouds;
        const Picture& pic = v.renderer->GetPainter().PictureOf(sprite->sprite);
        Vec3 scale = o->transform.lossyScale();
        Vec2 half{pic.FrameWidth() / pic.pixelsPerUnit * std::fabs(scale.x) / 2, pic.height / pic.pixelsPerUnit * std::fabs(scale.y) / 2};
        // where it went back from, and where to (its start)
        Vec3 start = mover->StartPosition();
        Vec3 end = start + mover->dir * mover->speed * mover->resetTime;
        for (Vec3 at : {start, end})
          for (auto& [lo, hi] : views)
            EXPECT_FALSE(Overlaps(at.xy() - half, at.xy() + half, lo, hi))
                << o->name << " at x = " << at.x << " is in sight of the view x " << lo.x << ".." << hi.x;
      }
      EXPECT_GE(clouds, 1);
    }
}

}  // namespace
}  // namespace qm
