// quillmarch-tool map-reach FILE [--picture OUT.png] [--size WxH]: builds a
// map record as a match does and tells, as one JSON line, which spawn
// points are clear and over ground and which surface positions (where
// pickups appear) a running and jumping character can reach. Exit 1 when
// any is at fault, with one line per fault on standard error. --picture
// draws the whole map with its spawn points and surface positions, green
// where reachable and red where not.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/game/GameContent.h"
#include "app/tool/MapReach.h"
#include "app/tool/ToolCommand.h"
#include "app/tool/ToolArgs.h"
#include "app/tool/ToolMap.h"
#include "app/tool/ToolRenderer.h"
#include "match/GameManager.h"
#include "platform/engine/World.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/render/Camera.h"
#include "platform/render/Renderer.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/resources/Resources.h"
#include "world/MapLoader.h"

namespace qm::tool {
namespace {

constexpr const char* kUsage =
    "map-reach FILE [--picture OUT.png] [--size WxH]   tell which spawn points and pickup spots a player can reach";

int Usage(const std::string& problem) { return UsageError("map-reach", kUsage, problem); }

std::string Num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v == 0 ? 0.0f : v);
  return buf;
}
std::string Vec(Vec3 v) { return "[" + Num(v.x) + "," + Num(v.y) + "]"; }
const char* Bool(bool b) { return b ? "true" : "false"; }

std::string Json(const MapReach& r, std::size_t faults) {
  std::string out = "{\"spawnPoints\":[";
  for (std::size_t i = 0; i < r.spawns.size(); ++i) {
    const MapReach::Spawn& s = r.spawns[i];
    out += std::string(i ? "," : "") + "{\"at\":" + Vec(s.position) + ",\"clear\":" + Bool(s.clear) +
           ",\"overGround\":" + Bool(s.overGround) + "}";
  }
  out += "],\"surfacePositions\":[";
  for (std::size_t i = 0; i < r.surface.size(); ++i)
    out += std::string(i ? "," : "") + "{\"at\":" + Vec(r.surface[i].position) +
           ",\"reachable\":" + Bool(r.surface[i].reachable) + "}";
  return out + "],\"faults\":" + std::to_string(faults) + "}";
}

// The whole map in one frame: tiles as the match draws them, a wizard at
// each spawn point, a glow on each surface position.
bool DrawPicture(const std::shared_ptr<const GameContent>& content, const MapData& record, const MapReach& reach,
                 const std::string& out, int width, int height) {
  WorldConfig config;
  config.name = "map-reach";
  config.seed = 1;
  World w(config);
  World::Scope scope(w);
  w.AddService(std::make_unique<Resources>());
  w.AddService(std::make_unique<PhysicsWorld>());
  Renderer* r = AddOffscreenRenderer(w, "map-reach", width, height);
  if (!r) return false;
  InstallGame(w, content);
  MapLoader* loader = AddMapLoader(w, *content);
  if (!loader->BuildMap(record)) return false;

  float left = 0, right = 0, bottom = 0, top = 0;
  bool first = true;
  for (const Ref<GameObject>& t : loader->PlacedTiles()) {
    Vec3 p = t->transform.position();
    if (first || p.x < left) left = p.x;
    if (first || p.x > right) right = p.x;
    if (first || p.y < bottom) bottom = p.y;
    if (first || p.y > top) top = p.y;
    first = false;
  }
  // Room for a row above the highest tile (its surface) and a margin; a
  // whole number of screen pixels per art pixel (16 to a tile) where the
  // picture is big enough, so the tiles keep their look.
  const float unitsHigh = top - bottom + 3, unitsWide = right - left + 3;
  float ppu = std::min(static_cast<float>(height) / unitsHigh, static_cast<float>(width) / unitsWide);
  if (ppu >= 16) ppu = std::floor(ppu / 16) * 16;
  GameObject* cam = w.CreateObject("Camera");
  cam->transform.SetPosition({(left + right) / 2, (bottom + top + 1) / 2, -5});
  Camera* camera = cam->AddComponent<Camera>();
  camera->orthographicSize = static_cast<float>(height) / (2 * ppu);
  camera->backgroundColor = content->values.background;

  const std::string look = content->values.looks.empty() ? "Crimson" : content->values.looks.front();
  for (const MapReach::Spawn& s : reach.spawns) {
    GameObject* o = w.CreateObject("Spawn");
    o->transform.SetPosition(s.position);
    Color tint = s.clear && s.overGround ? Color::White() : Color::FromBytes(255, 80, 80);
    o->AddComponent<SpriteRenderer>(Sprite::FromPath("Sprites/Wizards/" + look + "/Idle"), tint, 10);
  }
  for (const MapReach::Spot& s : reach.surface) {
    GameObject* o = w.CreateObject("Surface");
    o->transform.SetPosition(s.position);
    o->transform.SetLocalScale({1.5f, 1.5f, 1});
    Color tint = s.reachable ? Color::FromBytes(110, 230, 130) : Color::FromBytes(255, 60, 60);
    o->AddComponent<SpriteRenderer>(Sprite::FromPath("Sprites/Particles/Glow"), tint, 15);
  }
  w.Step(1.0f / 60.0f);
  return r->SavePng(out);
}

int Run(const std::vector<std::string>& args) {
  PictureArgs a;
  if (int bad = ParsePictureArgs(args, "map", true, Usage, a)) return bad;
  ToolMap map;
  if (!LoadToolMap("map-reach", "quillmarch-tool map-reach", a.file, map)) return 1;
  World& w = *map.world;
  World::Scope scope(w);

  MapReach reach =
      CheckMapReach(*map.loader, map.gameManager->minYKillPos, map.content->values, PhysicsWorld::Of(w).gravity().y);
  std::vector<std::string> faults = reach.Faults();
  std::puts(Json(reach, faults.size()).c_str());
  for (const std::string& f : faults) std::fprintf(stderr, "%s: %s\n", a.file.c_str(), f.c_str());
  if (!a.picture.empty()) {
    if (!DrawPicture(map.content, *map.record, reach, a.picture, a.width, a.height)) return 1;
    std::fprintf(stderr, "%s: %dx%d\n", a.picture.c_str(), a.width, a.height);
  }
  return faults.empty() ? 0 : 1;
}

const ToolCommand kCommand("map-reach", kUsage, Run);

}  // namespace
}  // namespace qm::tool
