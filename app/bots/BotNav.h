// What a bot knows of the map: a grid of the built tiles, the cells a
// character can stand in, and the moves between them (walk, drop off an
// edge, jump), found once per map. Drops and jumps are flown in a small
// model of the character (its box, the smoothed run axis, the held jump
// and gravity) against the tiles, so a move exists only where the
// character's own movement values can make it, and the bot replays a move
// with the same steering it was found with.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/engine/Math.h"

namespace qm {

struct BotCell {
  int x = 0, y = 0;
  bool operator==(const BotCell&) const = default;
};

// The character's movement as the physics plays it (fixed steps, semi-implicit).
struct BotJumpProfile {
  float moveSpeed = 6.5f, jumpForce = 10.5f, jumpTime = 0.5f, gravity = 23.5f, mass = 1;
  float axisRate = 3;  // the run axis' travel per second, up and back
  Vec2 halfSize{0.3f, 0.4f};
  float boxOffsetY = -0.1f;  // the box's centre below the character's position
  // Highest rise of the feet with the jump held for its whole budget.
  float MaxRise() const;
};

// Which key the run steering holds: -1, 0 or +1. Brakes by a press the
// other way (the axis snaps to 0 on a reversal).
int BotSteer(float x, float axisValue, float targetX, float moveSpeed, float dt);

class BotNav {
 public:
  enum class MoveKind { Walk, Drop, Jump };
  struct Move {
    int to = 0;  // node index
    MoveKind kind = MoveKind::Walk;
    float cost = 1;      // seconds
    float hold = 0;      // Jump: seconds the key stays down
    float delay = 0;     // seconds after take-off before steering to the landing
    bool running = false;  // leaves at full run from the cell's middle, else from a stand
  };
  struct Plan {
    bool found = false;
    BotCell next;  // where the first move goes
    Move move;     // the first move
    float cost = 0;  // seconds, of the whole path
  };
  struct Flight {
    bool landed = false;
    BotCell cell;   // where the feet came to rest
    float time = 0;
  };

  static constexpr float kStep = 0.02f;  // the physics' fixed step

  // Tile centres of the built map, one unit apart; below `killY` is death.
  void Build(const std::vector<Vec3>& tileCentres, float killY, const BotJumpProfile& jump);
  bool Built() const { return built_; }

  bool Solid(int x, int y) const;
  BotCell CellOf(Vec3 p) const;
  Vec3 CentreOf(BotCell c) const;
  // Room for the character: a free cell with ground below. The character is
  // shorter than a tile, so it walks under a tile at head height.
  bool Standable(BotCell c) const { return !Solid(c.x, c.y) && Solid(c.x, c.y - 1); }
  // Top of the tile under a standing cell: where the feet are.
  float FloorY(BotCell c) const { return CentreOf(c).y - 0.5f; }
  // The highest standing cell in column x at or below row y; none over a void.
  std::optional<BotCell> GroundBelow(int x, int y) const;
  // The standing cell of a position: the ground under it, or none.
  std::optional<BotCell> StandingCellOf(Vec3 p) const;
  // The nearest column (by distance from x) that has ground under row y.
  std::optional<int> NearestSafeColumn(int x, int y, int maxDistance = 6) const;
  bool IsNode(BotCell c) const { return Index(c) >= 0; }

  // Flies the character from standing in `from` (moving at `startAxis`):
  // jump held `hold` seconds (negative: no jump, it walks off), steering to
  // the middle of column `toX` from `delay` seconds on. Where it lands.
  Flight Fly(BotCell from, float startAxis, float hold, float delay, int toX) const;

  // The cheapest way from one standing cell to another.
  Plan PlanPath(BotCell from, BotCell to) const;
  // Seconds to every node from `from` (infinity where none leads).
  std::vector<float> CostsFrom(BotCell from) const;
  std::size_t NodeCount() const { return nodes_.size(); }
  const std::vector<BotCell>& Nodes() const { return nodes_; }
  int IndexOf(BotCell c) const { return Index(c); }
  // Every standing cell reachable from `from` (for choosing places to go).
  std::vector<BotCell> Reachable(BotCell from) const;
  const std::vector<Move>& MovesFrom(BotCell c) const;
  const BotJumpProfile& Profile() const { return jump_; }

 private:
  int Index(BotCell c) const;
  bool Overlaps(float x, float y) const;  // the character's box at (x, y) meets a tile
  void AddMoves(int node);
  void Dijkstra(int start, int goal, std::vector<float>& dist, std::vector<int>& prev,
                std::vector<Move>& via) const;

  bool built_ = false;
  BotJumpProfile jump_;
  Vec2 origin_{};
  int minX_ = 0, minY_ = 0, width_ = 0, height_ = 0;
  float killY_ = -100;
  std::vector<std::uint8_t> solid_;
  std::vector<BotCell> nodes_;
  std::vector<int> nodeOf_;  // cell -> node, -1 for none
  std::vector<std::vector<Move>> moves_;
};

}  // namespace qm
