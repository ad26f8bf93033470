// The map record: JSON text at "Maps/" + name.
//   {"mapName": "...",
//    "tiles": [{"tileName": "Grass", "position": {"x": 0, "y": 0, "z": 0}}, ...],
//    "spawnPoints": [{"x": 1, "y": 1, "z": 0}, ...]}
// Unknown keys are ignored; both arrays must be present.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Math.h"

namespace qm {

class Log;

struct MapTileData {
  MapTileData(std::string tileName_, Vec3 position_) : tileName(std::move(tileName_)), position(position_) {}
  std::string tileName;
  Vec3 position;
};

struct MapData {
  explicit MapData(std::string mapName_ = {}) : mapName(std::move(mapName_)) {}
  std::string mapName;
  std::vector<MapTileData> tiles;
  std::vector<Vec3> spawnPoints;

  // No value (and one error line naming the map) unless the text is a map
  // record of this shape.
  static std::optional<MapData> Parse(std::string_view json, std::string_view name, Log& log);
};

}  // namespace qm
