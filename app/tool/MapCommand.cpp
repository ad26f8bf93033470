// quillmarch-tool map info FILE: loads a map record as a match does (tiles
// built from the game's templates under "_Map", centred) and prints what the
// match derives from it as one JSON line.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/tool/ToolCommand.h"
#include "app/tool/ToolMap.h"
#include "match/GameManager.h"
#include "platform/engine/World.h"
#include "world/MapLoader.h"

namespace qm::tool {
namespace {

// Nine significant digits let a reader get the same float back. Negative zero compares equal to 0,
// which is how it is caught.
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
  ToolMap map;
  if (!LoadToolMap("map", "quillmarch-tool", args[1], map)) return 1;
  World::Scope scope(*map.world);
  MapLoader* loader = map.loader;
  const std::optional<MapData>& record = map.record;

  // The container sits at the negated centre, so the sign is turned back here: a container at (-3,
  // -2, 0) prints [3,2,0]. Negating its zeros gives -0, which Num prints as 0.
  std::string out = "{\"centre\":" + Vec(-loader->Container()->transform.position());
  out += ",\"lowestPoint\":" + Num(loader->GetLowestPoint());
  out += ",\"killHeight\":" + Num(map.gameManager->minYKillPos);
  out += ",\"tiles\":[";
  const auto& placed = loader->PlacedTiles();
  for (std::size_t i = 0; i < placed.size(); ++i) {
    // The name comes from the record and the position from the built object, matched by index.
    // This holds only while the loader's list keeps the record's order and leaves no tile out.
    Vec3 p = placed[i]->transform.position();
    out += (i ? ",[" : "[") + Str(record->tiles[i].tileName) + "," + Num(p.x) + "," + Num(p.y) + "," + Num(p.z) + "]";
  }
  out += "],\"spawnPoints\":[";
  for (std::size_t i = 0; i < loader->SpawnPoints().size(); ++i) out += (i ? "," : "") + Vec(loader->SpawnPoints()[i]);
  out += "],\"surfacePositions\":[";
  const auto& surface = loader->GetSurfacePositions();
  for (std::size_t i = 0; i < surface.size(); ++i) out += (i ? "," : "") + Vec(surface[i]);
  out += "]}";
  // puts adds the line break that ends the single line of JSON.
  std::puts(out.c_str());
  return 0;
}

const ToolCommand kMap("map", "map info FILE      load a map record as a match does and print it as JSON", MapInfo);

}  // namespace
}  // namespace qm::tool
