/*
 * Judges a built map's spawn points and surface positions for a character that runs and jumps.
 * CheckMapReach collects the tiles, builds a BotNav from them with the character's jump, and tests
 * each spawn point; for those over ground it keeps the set of cells that can be reached. The
 * surface positions come second because they are looked up in those sets. Faults only puts the
 * resulting flags into words.
 */
#include "app/tool/MapReach.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/bots/BotNav.h"
#include "app/game/GameContent.h"
#include "world/MapLoader.h"

namespace qm {

namespace {

// A box resting against a tile touches it without overlapping.
constexpr float kSkin = 0.01f;

std::string At(Vec3 p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%g, %g)", p.x == 0 ? 0.0f : p.x, p.y == 0 ? 0.0f : p.y);
  return buf;
}

// Tiles are unit squares around their positions. A box with half height 0.5 standing on a tile has
// its centre 1 above the tile's, which is not below 0.5 + 0.5 - 0.01, so resting is no overlap.
// Both axes must overlap.
bool BoxMeetsATile(Vec2 centre, Vec2 half, const std::vector<Vec3>& tiles) {
  return std::any_of(tiles.begin(), tiles.end(), [&](Vec3 t) {
    return std::fabs(centre.x - t.x) < 0.5f + half.x - kSkin && std::fabs(centre.y - t.y) < 0.5f + half.y - kSkin;
  });
}

}  // namespace

std::vector<std::string> MapReach::Faults() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < spawns.size(); ++i) {
    const Spawn& s = spawns[i];
    std::string name = "spawn point " + std::to_string(i) + " at " + At(s.position);
    if (!s.clear) out.push_back(name + " is inside a tile");
    if (!s.overGround) out.push_back(name + " is over the void");
  }
  for (const Spot& s : surface)
    if (!s.reachable) out.push_back("surface position " + At(s.position) + " cannot be reached by running and jumping");
  return out;
}

MapReach CheckMapReach(MapLoader& loader, float killY, const GameValues& character, float gravity) {
  MapReach reach;
  std::vector<Vec3> tiles;
  for (const Ref<GameObject>& t : loader.PlacedTiles())
    if (const GameObject* o = t.Get()) tiles.push_back(o->transform.position());

  BotJumpProfile jump;
  jump.moveSpeed = character.moveSpeed;
  jump.jumpForce = character.jumpForce;
  jump.jumpTime = character.jumpTime;
  // The floor keeps the mass above zero for the jump model.
  jump.mass = std::max(0.01f, character.mass);
  // The model gets gravity as a positive size: -9.81 with a scale of 2 becomes 19.62.
  jump.gravity = std::fabs(gravity) * character.gravityScale;
  jump.halfSize = {character.colliderSize.x / 2, character.colliderSize.y / 2};
  jump.boxOffsetY = character.colliderOffset.y;
  BotNav nav;
  nav.Build(tiles, killY, jump);

  // Every place a character can come to stand, from each spawn point.
  std::vector<std::vector<BotCell>> fromSpawn;
  for (Vec3 p : loader.SpawnPoints()) {
    MapReach::Spawn s;
    s.position = p;
    // The collider may sit off the character's position, so the box is tested around its own
    // centre.
    Vec2 centre{p.x + character.colliderOffset.x, p.y + character.colliderOffset.y};
    s.clear = !BoxMeetsATile(centre, jump.halfSize, tiles);
    std::optional<BotCell> cell = nav.Built() ? nav.StandingCellOf(p) : std::nullopt;
    s.overGround = cell.has_value();
    // A spawn point over the void adds no set. It is a fault of its own and does not make every
    // surface position unreachable as well.
    if (cell) fromSpawn.push_back(nav.Reachable(*cell));
    reach.spawns.push_back(s);
  }

  for (Vec3 p : loader.GetSurfacePositions()) {
    MapReach::Spot spot;
    spot.position = p;
    BotCell c = nav.CellOf(p);
    // all_of is true for an empty list, so without the first test a map with no spawn point over
    // ground would have its standable surface positions pass as reachable.
    spot.reachable = !fromSpawn.empty() && nav.IsNode(c) &&
                     std::all_of(fromSpawn.begin(), fromSpawn.end(), [&](const std::vector<BotCell>& places) {
                       return std::find(places.begin(), places.end(), c) != places.end();
                     });
    reach.surface.push_back(spot);
  }
  return reach;
}

}  // namespace qm
