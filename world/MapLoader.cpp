/*
 * Turns a map name into placed tiles. LoadMap reads and parses the text; BuildMap resolves each
 * tile name through GetTile, instantiates it under the container, then shifts container and spawn
 * points by one centre. The surface and lowest-point queries read the placed tiles, so they need a
 * finished build.
 */
#include "world/MapLoader.h"

#include "platform/resources/Resources.h"
#include "world/MatchRules.h"

namespace qm {

namespace {
std::string_view LeafName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
}  // namespace

void MapLoader::Awake() {
  if (inst && inst.get() != this) {
    world().Destroy(&gameObject());
    return;
  }
  inst = this;
}

std::optional<std::string> MapLoader::GetTile(std::string_view tileName) {
  for (const std::string& t : cachedTiles_)
    if (LeafName(t) == tileName) return t;
  // Failed searches count too: a name that is not found is not cached, so asking again searches
  // again.
  ++templateSearches_;
  for (const std::string& t : allTiles) {
    if (LeafName(t) != tileName) continue;
    cachedTiles_.push_back(t);
    return t;
  }
  world().GetLog().Error("The tile '" + std::string(tileName) + "' cannot be found.");
  return std::nullopt;
}

bool MapLoader::LoadMap(std::string_view mapName) {
  Resources* res = world().GetService<Resources>();
  Resources fallback;
  std::string path = "Maps/" + std::string(mapName);
  auto text = (res ? res : &fallback)->LoadText(path, &world().GetLog());
  if (!text) return false;
  auto record = MapData::Parse(*text, mapName, world().GetLog());
  if (!record) return false;
  return BuildMap(*record);
}

bool MapLoader::BuildMap(const MapData& record) {
  GameObject* container = world().CreateObject("_Map");
  container_ = container;
  for (const MapTileData& t : record.tiles) {
    auto tmpl = GetTile(t.tileName);
    if (!tmpl) return false;  // the tiles placed so far stay, uncentred
    GameObject* tile = world().Instantiate(*tmpl, t.position, 0, container);
    if (!tile) return false;
    map_.emplace_back(tile);
  }
  // The centre is measured before the container moves, and the spawn points lose the same amount:
  // with centre (3, 1, 0), a spawn at (1, 1, 0) becomes (-2, 0, 0).
  Vec3 centre = GetCenterPoint(*container);
  container->transform.SetPosition(-centre);
  spawnPoints_.clear();
  for (Vec3 p : record.spawnPoints) spawnPoints_.push_back(p - centre);
  if (MatchRules* rules = MatchRules::inst) {
    // Set before the event is raised, so its listeners can already read the new spawn points.
    rules->spawnPoints = spawnPoints_;
    rules->onMapLoaded.Invoke();
  }
  return true;
}

Vec3 MapLoader::GetCenterPoint(const GameObject& container) {
  // Starting at zero keeps the origin inside the bounds: tiles at x 2 to 6 give left 0, right 6
  // and centre 3.
  float left = 0, right = 0, bottom = 0, top = 0;
  for (const GameObject* child : container.children()) {
    Vec3 p = child->transform.position();
    if (p.x < left) left = p.x;
    if (p.x > right) right = p.x;
    if (p.y < bottom) bottom = p.y;
    if (p.y > top) top = p.y;
  }
  return {(left + right) / 2, (bottom + top) / 2, 0};
}

float MapLoader::GetLowestPoint() const {
  float lowest = 0;
  for (const Ref<GameObject>& t : map_)
    if (t && t->transform.position().y < lowest) lowest = t->transform.position().y;
  return lowest;
}

const std::vector<Vec3>& MapLoader::GetSurfacePositions() {
  // The first non-empty result is kept, so tiles moved later do not change it.
  if (!surfacePositions.empty()) return surfacePositions;
  std::vector<Vec3> placed;
  for (const Ref<GameObject>& t : map_)
    if (t) placed.push_back(t->transform.position());
  for (Vec3 p : placed) {
    // A spot is surface when no tile sits one unit above: tiles stacked at y 0 and 1 yield only y
    // 2.
    Vec3 above = p + Vec3(0, 1, 0);
    bool taken = false;
    for (Vec3 q : placed)
      if (q == above) {
        taken = true;
        break;
      }
    if (!taken) surfacePositions.push_back(above);
  }
  return surfacePositions;
}

}  // namespace qm
