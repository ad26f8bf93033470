// Every shipped map, built as a match builds it: its spawn points are clear
// of the tiles and over ground, and every surface position (where pickups
// appear) can be reached by running and jumping from every spawn point.
#include "app/tool/MapReach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/game/GameContent.h"
#include "match/GameManager.h"
#include "platform/engine/World.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/resources/Resources.h"
#include "tests/common/SharedContent.h"
#include "world/MapLoader.h"

namespace qm {
namespace {

using test::SharedContent;

// Builds the record in a world with the game's tile templates, as the
// match scene does, and reads it with the shipped character.
MapReach ReachOf(const MapData& record) {
  World w{WorldConfig{"reach", 1, nullptr}};
  World::Scope scope(w);
  w.AddService(std::make_unique<Resources>());
  w.AddService(std::make_unique<PhysicsWorld>());
  std::shared_ptr<const GameContent> content = SharedContent();
  InstallGame(w, content);
  auto* gm = w.CreateObject("GameManager")->AddComponent<GameManager>();
  auto* loader = w.CreateObject("MapLoader")->AddComponent<MapLoader>();
  for (const std::string& t : content->values.tiles) loader->allTiles.push_back("Tiles/" + t);
  EXPECT_TRUE(loader->BuildMap(record));
  return CheckMapReach(*loader, gm->minYKillPos, content->values, PhysicsWorld::Of(w).gravity().y);
}

// Rows top to bottom, one character a cell: a letter is a tile, a digit a
// spawn point (in the order of the digits).
MapData Drawn(const std::vector<std::string>& rows) {
  MapData m("drawn");
  std::vector<std::pair<char, Vec3>> spawns;
  const int height = static_cast<int>(rows.size());
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < static_cast<int>(rows[r].size()); ++x) {
      char c = rows[r][x];
      Vec3 p(static_cast<float>(x), static_cast<float>(height - 1 - r), 0);
      if (c >= '0' && c <= '9') spawns.push_back({c, p});
      else if (c != ' ') m.tiles.emplace_back("Stone", p);
    }
  std::sort(spawns.begin(), spawns.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& s : spawns) m.spawnPoints.push_back(s.second);
  return m;
}

int Unreachable(const MapReach& r) {
  return static_cast<int>(std::count_if(r.surface.begin(), r.surface.end(), [](const MapReach::Spot& s) { return !s.reachable; }));
}

TEST(MapReach, EveryShippedMapHasClearSpawnsAndPickupSpotsAPlayerCanReach) {
  Resources resources;
  Log log("maps");
  std::vector<std::string> maps = resources.List("Maps", &log);
  ASSERT_GE(maps.size(), 4u);
  for (const std::string& name : maps) {
    SCOPED_TRACE(name);
    auto text = resources.LoadText("Maps/" + name, &log);
    ASSERT_TRUE(text.has_value());
    auto record = MapData::Parse(*text, name, log);
    ASSERT_TRUE(record.has_value());
    MapReach reach = ReachOf(*record);
    EXPECT_EQ(reach.spawns.size(), 4u) << "one spawn point per player";
    EXPECT_FALSE(reach.surface.empty());
    for (const std::string& fault : reach.Faults()) ADD_FAILURE() << fault;
  }
}

TEST(MapReach, FindsPickupSpotsOutOfReachAndSpawnPointsInWallsOrOverTheVoid) {
  struct Case {
    const char* name;
    MapData record;
    int unreachable;                    // surface positions no one can stand on
    std::vector<bool> clear, overGround;  // per spawn point
  };
  MapData inWall = Drawn({"S  1  S", "SSSSSSS"});
  inWall.spawnPoints.push_back({0, 1, 0});  // the left wall's tile
  MapData overVoid = Drawn({"  1  ", "SSSSS"});
  overVoid.spawnPoints.push_back({12, 2, 0});
  const Case cases[] = {
      // the old Arena's fault: wall tops above every jump
      {"walls too tall to climb", Drawn({"S      S", "S      S", "S      S", "S      S", "S 1  2 S", "SSSSSSSS"}), 2,
       {true, true}, {true, true}},
      {"walls a jump high", Drawn({"S      S", "S 1  2 S", "SSSSSSSS"}), 0, {true, true}, {true, true}},
      // reachable from the one spawn point but not from the other
      {"two islands", Drawn({"1              2", "SSS          SSS"}), 6, {true, true}, {true, true}},
      {"spawn point inside a wall", std::move(inWall), 0, {true, false}, {true, true}},
      {"spawn point over the void", std::move(overVoid), 0, {true, true}, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapReach reach = ReachOf(c.record);
    EXPECT_EQ(Unreachable(reach), c.unreachable);
    ASSERT_EQ(reach.spawns.size(), c.clear.size());
    for (std::size_t i = 0; i < reach.spawns.size(); ++i) {
      EXPECT_EQ(reach.spawns[i].clear, c.clear[i]) << "spawn point " << i;
      EXPECT_EQ(reach.spawns[i].overGround, c.overGround[i]) << "spawn point " << i;
    }
    bool sound = c.unreachable == 0 && std::find(c.clear.begin(), c.clear.end(), false) == c.clear.end() &&
                 std::find(c.overGround.begin(), c.overGround.end(), false) == c.overGround.end();
    EXPECT_EQ(reach.Faults().empty(), sound);
  }
}

}  // namespace
}  // namespace qm
