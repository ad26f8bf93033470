// A map record built as a match builds it (tiles from the game's templates
// under "_Map", centred), for the quillmarch-tool commands that read maps.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/game/GameContent.h"
#include "platform/engine/World.h"
#include "world/MapData.h"

namespace qm {
class GameManager;
class MapLoader;
}  // namespace qm

namespace qm::tool {

struct ToolMap {
  std::shared_ptr<GameContent> content;
  std::unique_ptr<World> world;  // a tool world with the game installed
  GameManager* gameManager = nullptr;
  MapLoader* loader = nullptr;
  std::optional<MapData> record;
};

// A MapLoader in `world` that knows every tile template of `content`.
MapLoader* AddMapLoader(World& world, const GameContent& content);

// Reads `file` and builds it in a new tool world named `worldName`. False
// when the file cannot be read (one line on standard error, after `who`),
// or the game content or the record is rejected (said in the log).
bool LoadToolMap(const std::string& worldName, const char* who, const std::string& file, ToolMap& out);

}  // namespace qm::tool
