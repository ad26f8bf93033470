#include "world/MapLoader.h"

#include <gtest/gtest.h>

#include "match/GameManager.h"

namespace qm {
namespace {

// A match scene with the two components the loader talks to, and tile
// templates that only mark themselves.
class MapScene : public ::testing::Test {
 protected:
  MapScene() {
    for (const char* t : {"Tiles/Grass", "Tiles/Dirt"})
      w.RegisterTemplate(t, [t](GameObject& o) { o.tag = std::string("Ground:") + t; });
    w.RegisterTemplate("Other/Grass", [](GameObject& o) { o.tag = "Ground:Other"; });
    gm = w.CreateObject("GameManager")->AddComponent<GameManager>();
    loader = w.CreateObject("MapLoader")->AddComponent<MapLoader>();
    loader->allTiles = {"Tiles/Grass", "Tiles/Dirt", "Other/Grass"};
    gm->onMapLoaded.Subscribe([this] { ++loadedEvents; });
  }
  MapData Record(std::vector<Vec3> tiles, std::vector<Vec3> spawns = {}, const char* name = "Grass") {
    MapData m("test");
    for (Vec3 p : tiles) m.tiles.emplace_back(name, p);
    m.spawnPoints = std::move(spawns);
    return m;
  }
  World w{WorldConfig{"t", 1, nullptr}};
  World::Scope scope{w};
  GameManager* gm;
  MapLoader* loader;
  int loadedEvents = 0;
};

TEST_F(MapScene, CentresTheBoxAroundTilesAndOriginAndShiftsSpawnPoints) {
  ASSERT_TRUE(loader->BuildMap(Record({{2, -1, 0}, {10, 3, 0}, {6, 0, 0}}, {{4, 2, 0}})));
  GameObject* map = loader->Container();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->name, "_Map");
  EXPECT_EQ(map->transform.position(), Vec3(-5, -1, 0));
  EXPECT_EQ(map->children()[0]->transform.position(), Vec3(-3, -2, 0));
  EXPECT_EQ(map->children()[1]->transform.position(), Vec3(5, 2, 0));
  ASSERT_EQ(gm->spawnPoints.size(), 1u);
  EXPECT_EQ(gm->spawnPoints[0], Vec3(-1, 1, 0));
  EXPECT_EQ(loadedEvents, 1);
}

TEST_F(MapScene, KillHeightIsFourBelowTheLowestTileAndNeverAboveMinusFour) {
  struct Case {
    std::vector<Vec3> tiles;
    float killHeight;
  };
  const Case cases[] = {
      {{{0, 2, 0}, {1, 3, 0}, {2, 4, 0}}, -4},   // centred to y 0..2: lowest is 0
      {{{0, -6, 0}, {0, 0, 0}}, -7},             // centred to y -3..3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killHeight);
    World local{WorldConfig{"k", 1, nullptr}};
    World::Scope s(local);
    local.RegisterTemplate("Tiles/Grass", [](GameObject&) {});
    auto* g = local.CreateObject("GameManager")->AddComponent<GameManager>();
    auto* l = local.CreateObject("MapLoader")->AddComponent<MapLoader>();
    l->allTiles = {"Tiles/Grass"};
    ASSERT_TRUE(l->BuildMap(Record(c.tiles)));
    EXPECT_FLOAT_EQ(g->minYKillPos, c.killHeight);
  }
}

TEST_F(MapScene, SurfaceIsTheFreeCellAboveEachTileInTileOrder) {
  // a column at x 3 and a half-offset pair at x 6; shifted by the centre (3, 0.75)
  ASSERT_TRUE(loader->BuildMap(Record({{3, 0, 0}, {3, 1, 0}, {6, 0.5f, 0}, {6, 1.5f, 0}})));
  Vec3 c(3, 0.75f, 0);
  const auto& s = loader->GetSurfacePositions();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], Vec3(3, 2, 0) - c);
  EXPECT_EQ(s[1], Vec3(6, 2.5f, 0) - c);
  EXPECT_EQ(&loader->GetSurfacePositions(), &s);  // kept
}

TEST_F(MapScene, TwoTilesInOneCellGiveTheSameSurfaceTwice) {
  ASSERT_TRUE(loader->BuildMap(Record({{1, 0, 0}, {1, 0, 0}})));
  EXPECT_EQ(loader->GetSurfacePositions().size(), 2u);
}

TEST_F(MapScene, ATileNameIsSearchedOnceThenComesFromTheCache) {
  std::vector<Vec3> many;
  for (int i = 0; i < 200; ++i) many.push_back({float(i), 0, 0});
  ASSERT_TRUE(loader->BuildMap(Record(many)));
  EXPECT_EQ(loader->TemplateSearches(), 1);
  EXPECT_EQ(loader->Container()->children().size(), 200u);
}

TEST_F(MapScene, TheFirstTemplateOfADuplicatedNameIsUsed) {
  ASSERT_TRUE(loader->BuildMap(Record({{0, 0, 0}})));
  EXPECT_EQ(loader->Container()->children()[0]->tag, "Ground:Tiles/Grass");
}

TEST_F(MapScene, UnknownTileStopsTheLoadAndLeavesEarlierTilesUncentred) {
  MapData m = Record({{4, 0, 0}, {6, 0, 0}}, {{1, 1, 0}});
  m.tiles.insert(m.tiles.begin() + 1, MapTileData("Lava", {5, 0, 0}));
  EXPECT_FALSE(loader->BuildMap(m));
  EXPECT_TRUE(w.GetLog().Contains("The tile 'Lava' cannot be found.", LogLevel::Error));
  ASSERT_EQ(loader->Container()->children().size(), 1u);
  EXPECT_EQ(loader->Container()->children()[0]->transform.position(), Vec3(4, 0, 0));
  EXPECT_TRUE(gm->spawnPoints.empty());
  EXPECT_EQ(loadedEvents, 0);
}

TEST(MapRecord, ParsesTheShippedShapeAndRejectsBrokenRecords) {
  Log log("t");
  auto ok = MapData::Parse(R"({"mapName":"A","extra":1,"tiles":[{"tileName":"Grass","position":{"x":1,"y":2,"z":0}}],
                              "spawnPoints":[{"x":0,"y":1.5,"z":0}]})",
                           "A", log);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->tiles[0].tileName, "Grass");
  EXPECT_EQ(ok->tiles[0].position, Vec3(1, 2, 0));
  EXPECT_EQ(ok->spawnPoints[0], Vec3(0, 1.5f, 0));

  const char* bad[] = {
      "{",
      "[]",
      R"({"spawnPoints":[]})",
      R"({"tiles":[]})",
      R"({"tiles":[{"tileName":"Grass"}],"spawnPoints":[]})",
      R"({"tiles":[{"tileName":3,"position":{"x":0,"y":0,"z":0}}],"spawnPoints":[]})",
      R"({"tiles":[],"spawnPoints":[{"x":0,"y":"1","z":0}]})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Log l("t");
    EXPECT_FALSE(MapData::Parse(text, "Broken", l));
    ASSERT_EQ(l.Lines().size(), 1u);
    EXPECT_NE(l.Lines()[0].text.find("The map 'Broken' cannot be read"), std::string::npos);
  }
}

}  // namespace
}  // namespace qm
