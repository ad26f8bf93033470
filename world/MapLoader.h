// Builds the match's map from its record under one container "_Map",
// centres it on the origin, and answers questions about the built map.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/World.h"
#include "world/MapData.h"

namespace qm {

class Resources;

class MapLoader : public Component {
 public:
  static inline InstSlot<MapLoader> inst;

  // Every tile template the maps may name, by template path; the tile's
  // name is the last part of the path ("Tiles/Grass" is "Grass").
  std::vector<std::string> allTiles;
  std::vector<Vec3> surfacePositions;

  void Awake() override;

  // Builds "Maps/" + mapName, shifts the spawn points, hands them to the
  // match's rules (MatchRules) and raises their onMapLoaded. On any fault:
  // one error line, and the load stops there.
  bool LoadMap(std::string_view mapName);
  // Same, from a record already read (the tool and tests use it).
  bool BuildMap(const MapData& record);

  // The template path of that tile name, or none.
  std::optional<std::string> GetTile(std::string_view tileName);
  static Vec3 GetCenterPoint(const GameObject& container);
  float GetLowestPoint() const;
  const std::vector<Vec3>& GetSurfacePositions();

  GameObject* Container() const { return container_.Get(); }
  const std::vector<Ref<GameObject>>& PlacedTiles() const { return map_; }
  // The record's spawn points after the shift (also given to the match's rules).
  const std::vector<Vec3>& SpawnPoints() const { return spawnPoints_; }
  // How many times allTiles was searched (the cache answers the rest).
  int TemplateSearches() const { return templateSearches_; }

 private:
  std::vector<std::string> cachedTiles_;
  std::vector<Ref<GameObject>> map_;
  Ref<GameObject> container_;
  std::vector<Vec3> spawnPoints_;
  int templateSearches_ = 0;
};

}  // namespace qm
