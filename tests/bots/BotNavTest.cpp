// What a bot believes it can walk, drop and jump to, on tiny maps drawn
// as text and on the shipped maps, with the shipped character's movement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/bots/BotNav.h"
#include "app/game/GameContent.h"
#include "platform/engine/Log.h"
#include "platform/resources/Resources.h"
#include "world/MapData.h"

namespace qm {
namespace {

const GameValues& Shipped() {
  static GameContent content = [] {
    GameContent c;
    Log log("content");
    EXPECT_TRUE(LoadGameContent(Resources(), log, c));
    return c;
  }();
  return content.values;
}

// The character as the template builds it, under the physics' gravity.
BotJumpProfile ShippedCharacter() {
  const GameValues& v = Shipped();
  BotJumpProfile j;
  j.moveSpeed = v.moveSpeed, j.jumpForce = v.jumpForce, j.jumpTime = v.jumpTime, j.mass = v.mass;
  j.gravity = 9.81f * v.gravityScale;
  j.halfSize = {v.colliderSize.x / 2, v.colliderSize.y / 2};
  j.boxOffsetY = v.colliderOffset.y;
  return j;
}

// Rows top to bottom; any letter is a tile. Cell (x, y) of the nav is
// column x, and y counts up from the bottom row (0).
// The tiny maps use a fixed character (the profile's defaults, today's
// shipped values), so they keep showing the same reach whatever the content.
BotNav NavOf(const std::vector<std::string>& rows) {
  std::vector<Vec3> tiles;
  int height = static_cast<int>(rows.size());
  // The first tile fixes the nav's origin; put a corner tile first so cells
  // read as columns and rows.
  tiles.push_back({-20, -1, 0});
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < static_cast<int>(rows[static_cast<std::size_t>(r)].size()); ++x)
      if (rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(x)] != ' ')
        tiles.push_back({static_cast<float>(x), static_cast<float>(height - 1 - r), 0});
  BotNav nav;
  nav.Build(tiles, -6, BotJumpProfile{});
  return nav;
}

// Nav cells are relative to the first tile at (-20, -1).
BotCell At(int x, int y) { return {x + 20, y + 1}; }

bool Reaches(const BotNav& nav, BotCell from, BotCell to) { return nav.PlanPath(from, to).found; }

TEST(BotNav, WalksUnderATileAtHeadHeight) {
  BotNav nav = NavOf({
      "    WWW     ",
      "            ",
      "GGGGGGGGGGGG",
  });
  ASSERT_TRUE(nav.Built());
  BotNav::Plan plan = nav.PlanPath(At(1, 1), At(10, 1));
  ASSERT_TRUE(plan.found) << "the low ledge cuts the floor in two";
  EXPECT_EQ(plan.move.kind, BotNav::MoveKind::Walk);
  EXPECT_NEAR(plan.cost, 9 / BotJumpProfile{}.moveSpeed, 1e-3f) << "a detour instead of walking straight on";
}

TEST(BotNav, ClimbsLedgesWithinTheCharactersJumpAndNoHigher) {
  struct Case {
    int height;
    bool climbs;
  };
  for (Case c : {Case{1, true}, Case{2, true}, Case{4, false}, Case{5, false}}) {
    SCOPED_TRACE("a ledge " + std::to_string(c.height) + " rows up");
    // The ledge's tiles in row `height`, the floor in row 0.
    std::vector<std::string> rows(static_cast<std::size_t>(c.height + 1), std::string(14, ' '));
    rows.front() = "      WWW     ";
    rows.back() = "GGGGGGGGGGGGGG";
    BotNav nav = NavOf(rows);
    BotCell floor = At(2, 1), ledge = At(7, c.height + 1);
    ASSERT_TRUE(nav.IsNode(ledge));
    EXPECT_EQ(Reaches(nav, floor, ledge), c.climbs);
    EXPECT_TRUE(Reaches(nav, ledge, floor)) << "no way back down";
  }
}

TEST(BotNav, APlankOverTheTakeOffBlocksTheJumpUnlessThereIsAWayAround) {
  struct Case {
    const char* name;
    std::string plank;
    bool climbs;
  };
  const Case cases[] = {
      {"plank over the whole floor", "WWWWWWWWWWWWWW", false},
      {"plank with open ends", "    WWWWWW    ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BotNav nav = NavOf({
        c.plank,
        "              ",
        "GGGGGGGGGGGGGG",
    });
    EXPECT_EQ(Reaches(nav, At(7, 1), At(7, 3)), c.climbs);
  }
}

TEST(BotNav, ARunningJumpNeedsRoomToRun) {
  // The same six-cell gap: crossed at a run from a long floor, not from a
  // one-cell perch with a wall at its back.
  BotNav longFloor = NavOf({
      "               ",
      "GGGGGG      GGG",
  });
  EXPECT_TRUE(Reaches(longFloor, At(1, 1), At(13, 1)));
  BotNav perch = NavOf({
      "B          ",
      "B          ",
      "B          ",
      "B          ",
      "BG      GGG",
  });
  EXPECT_FALSE(Reaches(perch, At(1, 1), At(9, 1)));
  // A gap no jump spans.
  BotNav wide = NavOf({"GGGGGG            GGG"});
  EXPECT_FALSE(Reaches(wide, At(2, 1), At(19, 1)));
}

TEST(BotNav, AFlightLandsWhereItSteersOrNowhere) {
  BotNav nav = NavOf({
      "     GGG    ",
      "            ",
      "GGGG        ",
  });
  const float fullHold = BotJumpProfile{}.jumpTime + 0.05f;
  BotNav::Flight up = nav.Fly(At(3, 1), 0, fullHold, 0.25f, At(6, 0).x);
  ASSERT_TRUE(up.landed);
  EXPECT_EQ(up.cell, At(6, 3));
  // Walking off the edge over the void below: no landing at all.
  BotNav::Flight off = nav.Fly(At(3, 1), 0, -1, 0, At(6, 0).x);
  EXPECT_FALSE(off.landed);
}

TEST(BotSteer, SettlesOnTheTargetWithoutOvershoot) {
  struct Case {
    float from, axis;
  };
  const float speed = BotJumpProfile{}.moveSpeed, dt = BotNav::kStep;
  for (Case c : {Case{-3, 0}, Case{-3, 1}, Case{2.5f, -1}, Case{0.5f, 1}, Case{-0.3f, 0}, Case{0.05f, 0}}) {
    SCOPED_TRACE("from " + std::to_string(c.from) + " at axis " + std::to_string(c.axis));
    float x = c.from, axis = c.axis, worst = 0;
    for (int i = 0; i < 150; ++i) {
      int key = BotSteer(x, axis, 0, speed, dt);
      if (key == 0) {
        axis = MoveTowards(axis, 0.0f, 3 * dt);
      } else {
        if (axis * static_cast<float>(key) < 0) axis = 0;
        axis = MoveTowards(axis, static_cast<float>(key), 3 * dt);
      }
      x += axis * speed * dt;
      // Past the target on the far side from where it started.
      if (x * c.from < 0) worst = std::max(worst, std::fabs(x));
    }
    EXPECT_LT(std::fabs(x), 0.1f);
    EXPECT_LT(std::fabs(axis), 0.11f);
    EXPECT_LT(worst, 0.5f) << "runs well past the target before turning back";
  }
}

// Each shipped map: no place a character can come to stand (on foot, by a
// fall, or by a teleport to a surface position) is a pocket it cannot get
// out of, and every spawn point stands on ground.
TEST(BotNav, NoShippedMapHasAPlaceThatCannotBeLeft) {
  Resources resources;
  Log log("maps");
  std::vector<std::string> maps = resources.List("Maps", &log);
  ASSERT_FALSE(maps.empty());
  for (const std::string& name : maps) {
    SCOPED_TRACE(name);
    auto text = resources.LoadText("Maps/" + name, &log);
    ASSERT_TRUE(text.has_value());
    auto map = MapData::Parse(*text, name, log);
    ASSERT_TRUE(map.has_value());
    std::vector<Vec3> tiles;
    float lowest = 1e9f;
    for (const MapTileData& t : map->tiles) tiles.push_back(t.position), lowest = std::min(lowest, t.position.y);
    BotNav nav;
    nav.Build(tiles, lowest - 4, ShippedCharacter());
    ASSERT_TRUE(nav.Built());

    std::vector<BotCell> spawns;
    for (Vec3 s : map->spawnPoints) {
      std::optional<BotCell> c = nav.StandingCellOf(s);
      EXPECT_TRUE(c.has_value()) << "a spawn point over the void at " << s.x << "," << s.y;
      if (c) spawns.push_back(*c);
    }
    std::vector<BotCell> arrivals = spawns;
    for (const MapTileData& t : map->tiles) {
      Vec3 above = t.position + Vec3{0, 1, 0};
      bool covered = std::any_of(map->tiles.begin(), map->tiles.end(),
                                 [&](const MapTileData& o) { return Distance(o.position, above) < 0.01f; });
      if (!covered) arrivals.push_back(nav.CellOf(above));
    }
    std::vector<BotCell> places;
    for (BotCell a : arrivals)
      for (BotCell c : nav.Reachable(a))
        if (std::find(places.begin(), places.end(), c) == places.end()) places.push_back(c);
    for (BotCell c : places)
      for (BotCell s : spawns)
        EXPECT_TRUE(Reaches(nav, c, s)) << "stuck at cell " << c.x << "," << c.y << ": no way to spawn cell "
                                        << s.x << "," << s.y;
  }
}

}  // namespace
}  // namespace qm
