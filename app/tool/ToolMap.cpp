/*
 * Builds a map record in a fresh world for tools to inspect. LoadToolMap reads the file, loads the
 * game content, makes the world from it, adds a GameManager and a tile loader, then parses and
 * builds the record. Each step needs the ones before it, and a failure returns at once, leaving
 * `out` partly filled.
 */
#include "app/tool/ToolMap.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/tool/ToolWorld.h"
#include "match/GameManager.h"
#include "platform/engine/Log.h"
#include "platform/resources/Resources.h"
#include "world/MapLoader.h"

namespace qm::tool {

MapLoader* AddMapLoader(World& world, const GameContent& content) {
  MapLoader* loader = world.CreateObject("MapLoader")->AddComponent<MapLoader>();
  for (const std::string& t : content.values.tiles) loader->allTiles.push_back("Tiles/" + t);
  return loader;
}

bool LoadToolMap(const std::string& worldName, const char* who, const std::string& file, ToolMap& out) {
  // Binary mode passes the file's bytes to the parser without newline translation.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read '%s'\n", who, file.c_str());
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();

  out.content = std::make_shared<GameContent>();
  Log contentLog("content");
  if (!LoadGameContent(Resources(), contentLog, *out.content)) return false;
  out.world = MakeToolWorld(worldName, out.content);
  if (!out.world) return false;
  World& w = *out.world;
  World::Scope scope(w);
  out.gameManager = w.CreateObject("GameManager")->AddComponent<GameManager>();
  out.loader = AddMapLoader(w, *out.content);
  out.record = MapData::Parse(text.str(), file, w.GetLog());
  return out.record && out.loader->BuildMap(*out.record);
}

}  // namespace qm::tool
