// Tiles drawn at a scale that is not a whole number of pixels a unit (the
// camera frames the map to the window) still meet: between two neighbouring
// tiles of every shipped map no pixel of what lies behind shows through, on
// the window shapes that showed seams (1366x768, 1600x500, 480x1040) and the
// others.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/game/GameContent.h"
#include "platform/engine/World.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/render/Camera.h"
#include "platform/render/Renderer.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/resources/Resources.h"
#include "presentation/BackdropFill.h"
#include "tests/common/SharedContent.h"
#include "tests/common/WindowShapes.h"
#include "world/MapLoader.h"

namespace qm {
namespace {

constexpr float kDt = 1.0f / 60;
const Color32 kBehind{255, 0, 255, 255};

bool IsBehind(Color32 p) { return p.r == kBehind.r && p.g == kBehind.g && p.b == kBehind.b; }

TEST(TileSeams, NeighbouringTilesMeetWithoutAGapAtEveryWindowShape) {
  Log log("maps");
  const std::vector<std::string> maps = Resources().List("Maps", &log);
  ASSERT_GE(maps.size(), 4u);
  for (const std::string& map : maps)
    for (const test::WindowSize& size : test::kWindowShapes) {
      SCOPED_TRACE(map + ", " + size.name);
      World w(WorldConfig{"seams", 1, nullptr});
      World::Scope scope(w);
      w.AddService(std::make_unique<Resources>());
      w.AddService(std::make_unique<PhysicsWorld>());
      Renderer& r = w.AddService(Renderer::CreateOffscreen(size.width, size.height));
      InstallGame(w, test::SharedContent());
      w.LoadScene("Game");
      w.Step(kDt);
      ASSERT_TRUE(MapLoader::inst && MapLoader::inst->LoadMap(map));
      // Only the tiles are drawn; whatever they leave shows the clear colour.
      for (GameObject* o : w.RootObjects())
        if (o != MapLoader::inst->Container() &&
            (o->GetComponentInChildren<SpriteRenderer>() || o->GetComponentInChildren<BackdropFill>()))
          o->SetActive(false);
      if (GameObject* hud = w.Find("HUD")) hud->SetActive(false);
      Camera* camera = Camera::Main();
      ASSERT_NE(camera, nullptr);
      camera->backgroundColor = Color::FromBytes(kBehind.r, kBehind.g, kBehind.b);
      for (int i = 0; i < 3; ++i) w.Step(kDt);
      const float ppu = camera->PixelsPerUnit(size.height);
      const Image frame = r.CaptureFrame();

      // Tiles by their grid cell.
      std::map<std::pair<int, int>, Vec3> cells;
      for (const Ref<GameObject>& t : MapLoader::inst->PlacedTiles())
        if (t) {
          const Vec3 p = t->transform.position();
          cells[{static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))}] = p;
        }
      int pairs = 0, gaps = 0;
      for (const auto& [cell, p] : cells) {
        if (!cells.count({cell.first + 1, cell.second})) continue;
        ++pairs;
        // Along the middle row, from a third into this tile to a third into
        // its right neighbour, across their shared edge.
        const Vec2 from = camera->WorldToScreenPoint(p + Vec3(0.3f, 0, 0));
        const Vec2 to = camera->WorldToScreenPoint(p + Vec3(0.7f, 0, 0));
        const int y = static_cast<int>(std::lround(from.y));
        for (int x = static_cast<int>(std::floor(from.x)); x <= static_cast<int>(std::ceil(to.x)); ++x) {
          if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) continue;
          if (IsBehind(frame.At(x, y))) {
            ++gaps;
            break;
          }
        }
      }
      EXPECT_GT(pairs, 10);
      if (gaps > 0) {
        const auto file = std::filesystem::temp_directory_path() /
                          ("qm-seams-" + map + "-" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".png");
        r.SavePng(file.string());
        ADD_FAILURE() << gaps << " of " << pairs << " neighbouring tiles have a gap between them at " << ppu
                      << " pixels a unit; frame in " << file;
      }
    }
}

}  // namespace
}  // namespace qm
