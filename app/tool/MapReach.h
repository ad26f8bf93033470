// Where a walking and jumping character can go on a built map, read with
// the bots' reach model (flights of the character's own jump against the
// tiles): whether each spawn point is clear of the tiles and over ground,
// and whether each surface position, where pickups appear, can be stood on
// from every spawn point. The map tools and the map tests share it.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/Math.h"

namespace qm {

class MapLoader;
struct GameValues;

struct MapReach {
  struct Spawn {
    Vec3 position;
    bool clear = false;       // the character's box meets no tile there
    bool overGround = false;  // it lands on a tile, not in the void
  };
  struct Spot {
    Vec3 position;
    bool reachable = false;  // stood on from every spawn point over ground
  };
  std::vector<Spawn> spawns;
  std::vector<Spot> surface;

  // One line per spawn point or surface position at fault; empty when sound.
  std::vector<std::string> Faults() const;
};

// `loader` holds a built map (centred, spawn points shifted); `killY` is
// the match's kill height; `gravity` the physics' downward pull before the
// character's gravity scale.
MapReach CheckMapReach(MapLoader& loader, float killY, const GameValues& character, float gravity);

}  // namespace qm
