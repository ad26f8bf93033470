// quillmarch-tool map info FILE: loads a map record as a match does (tiles
// built from the game's templates under "_Map", centred) and prints what the
// match derives from it as one JSON line.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/tool/ToolCommand.h"
#include "app/tool/ToolWorld.h"
#include "match/GameManager.h"
#include "platform/engine/World.h"
#include "platform/resources/Resources.h"
#include "world/MapLoader.h"

namespace qm::tool {
namespace {

std::string Num(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v == 0 ? 0.0f : v);  // no "-0"
  return buf;
}
std::string Vec(Vec3 v) { return "[" + Num(v.x) + "," + Num(v.y) + "," + Num(v.z) + "]"; }
std::string Str(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int MapInfo(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "info") {
    std::fprintf(stderr, "quillmarch-tool: usage: map info FILE\n");
    return 2;
  }
  std::ifstream in(args[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quillmarch-tool: cannot read '%s'\n", args[1].c_str());
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();

  auto content = std::make_shared<GameContent>();
  Log contentLog("content");
  if (!LoadGameContent(Resources(), contentLog, *content)) return 1;
  std::unique_ptr<World> world = MakeToolWorld("map", content);
  if (!world) return 1;
  World& w = *world;
  World::Scope scope(w);
  GameManager* gm = w.CreateObject("GameManager")->AddComponent<GameManager>();
  MapLoader* loader = w.CreateObject("MapLoader")->AddComponent<MapLoader>();
  for (const std::string& t : content->values.tiles) loader->allTiles.push_back("Tiles/" + t);

  std::string name = args[1];
  auto record = MapData::Parse(text.str(), name, w.GetLog());
  if (!record || !loader->BuildMap(*record)) return 1;

  std::string out = "{\"centre\":" + Vec(-loader->Container()->transform.position());
  out += ",\"lowestPoint\":" + Num(loader->GetLowestPoint());
  out += ",\"killHeight\":" + Num(gm->minYKillPos);
  out += ",\"tiles\":[";
  const auto& placed = loader->PlacedTiles();
  for (std::size_t i = 0; i < placed.size(); ++i) {
    Vec3 p = placed[i]->transform.position();
    out += (i ? ",[" : "[") + Str(record->tiles[i].tileName) + "," + Num(p.x) + "," + Num(p.y) + "," + Num(p.z) + "]";
  }
  out += "],\"spawnPoints\":[";
  for (std::size_t i = 0; i < loader->SpawnPoints().size(); ++i) out += (i ? "," : "") + Vec(loader->SpawnPoints()[i]);
  out += "],\"surfacePositions\":[";
  const auto& surface = loader->GetSurfacePositions();
  for (std::size_t i = 0; i < surface.size(); ++i) out += (i ? "," : "") + Vec(surface[i]);
  out += "]}";
  std::puts(out.c_str());
  return 0;
}

const ToolCommand kMap("map", "map info FILE      load a map record as a match does and print it as JSON", MapInfo);

}  // namespace
}  // namespace qm::tool
