// What a bot knows of the map: a grid of the built tiles, the cells a
// character can stand in, and the moves between them (walk, drop off an
// edge, jump), found once per map. The jump's reach is worked out from the
// character's own movement values, so a map that the character cannot climb
// gives no climbing moves.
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

// The character's jump as the physics plays it (fixed steps, semi-implicit).
struct BotJumpProfile {
  float moveSpeed = 6.5f, jumpForce = 8.5f, jumpTime = 0.35f, gravity = 23.5f, mass = 1;
  // Highest rise of the feet with the jump held for its whole budget.
  float MaxRise() const;
  // Horizontal distance run before the feet come down through `rise` (may
  // be negative: lower) while falling; 0 when the rise cannot be reached.
  float ReachAt(float rise) const;
};

class BotNav {
 public:
  enum class MoveKind { Walk, Drop, Jump };
  struct Move {
    int to = 0;  // node index
    MoveKind kind = MoveKind::Walk;
    float cost = 1;
  };
  struct Plan {
    bool found = false;
    BotCell next;  // where the first move goes
    MoveKind kind = MoveKind::Walk;
    float cost = 0;  // of the whole path
  };

  // Tile centres of the built map, one unit apart; below `killY` is death.
  void Build(const std::vector<Vec3>& tileCentres, float killY, const BotJumpProfile& jump);
  bool Built() const { return built_; }

  bool Solid(int x, int y) const;
  BotCell CellOf(Vec3 p) const;
  Vec3 CentreOf(BotCell c) const;
  // Room for the character: the cell and the one above it free (a tile at
  // head height stops a character as surely as a wall), ground below.
  bool Standable(BotCell c) const { return !Solid(c.x, c.y) && !Solid(c.x, c.y + 1) && Solid(c.x, c.y - 1); }
  // Top of the tile under a standing cell: where the feet are.
  float FloorY(BotCell c) const { return CentreOf(c).y - 0.5f; }
  // The highest standing cell in column x at or below row y; none over a void.
  std::optional<BotCell> GroundBelow(int x, int y) const;
  // The standing cell of a position: the ground under it, or none.
  std::optional<BotCell> StandingCellOf(Vec3 p) const;
  // The nearest column (by distance from x) that has ground under row y.
  std::optional<int> NearestSafeColumn(int x, int y, int maxDistance = 6) const;

  // The cheapest way from one standing cell to another.
  Plan PlanPath(BotCell from, BotCell to) const;
  std::size_t NodeCount() const { return nodes_.size(); }
  const std::vector<BotCell>& Nodes() const { return nodes_; }
  // Every standing cell reachable from `from` (for choosing places to go).
  std::vector<BotCell> Reachable(BotCell from) const;
  const std::vector<Move>& MovesFrom(BotCell c) const;

 private:
  int Index(BotCell c) const;
  bool Clear(int x, int y0, int y1) const;
  void AddMoves(int node, const BotJumpProfile& jump);

  bool built_ = false;
  Vec2 origin_{};
  int minX_ = 0, minY_ = 0, width_ = 0, height_ = 0;
  float killY_ = -100;
  std::vector<std::uint8_t> solid_;
  std::vector<BotCell> nodes_;
  std::vector<int> nodeOf_;  // cell -> node, -1 for none
  std::vector<std::vector<Move>> moves_;
};

}  // namespace qm
