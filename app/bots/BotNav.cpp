/*
 * Turns a list of tile centres into a graph of standing cells and answers path questions on it.
 * Build has to run first: it marks the tiles, numbers the cells a character can stand in above the
 * kill height, then joins them with walks and with drops and jumps that a step-by-step test flight
 * has landed. The queries afterwards only read that graph. Path planning and cost lists share one
 * Dijkstra search, while reachability follows the moves without looking at their cost.
 */
#include "app/bots/BotNav.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace qm {

namespace {

constexpr float kEps = 0.02f;  // contact skin: a box resting on a tile does not overlap it
constexpr float kStandSetUp = 0.3f;  // seconds to come to a stand before a move from one
constexpr float kMaxFlight = 3.0f;

float SignOf(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

}  // namespace

// Stops pressing only when both close to the target and slow, so a fast pass over it does not
// count as arrival. With speed 6.5, step 0.02 and full axis the braking distance is 6.5 * 0.02 *
// 1.5 + 0.02 = 0.215, so a target 0.2 to the right already gives -1.
int BotSteer(float x, float axisValue, float targetX, float moveSpeed, float dt) {
  float d = targetX - x;
  float v = axisValue * moveSpeed;
  if (std::fabs(d) < 0.08f && std::fabs(axisValue) <= 0.1f) return 0;
  // Moving toward the target and about to reach it within this frame or so: brake.
  if (v * d > 0 && std::fabs(d) <= std::fabs(v) * dt * 1.5f + 0.02f) return d > 0 ? -1 : 1;
  if (std::fabs(d) < 0.08f) return 0;
  return d > 0 ? 1 : -1;
}

// Steps the same vertical motion as Fly, with the key never let go: the push fades in a straight
// line from jumpForce to nothing over jumpTime. It ends once the rise stops, or after 400 steps if
// gravity never wins.
float BotJumpProfile::MaxRise() const {
  float vy = jumpForce, y = 0, timer = jumpTime, best = 0;
  for (int i = 0; i < 400 && vy > 0; ++i) {
    float force = 0;
    if (timer > 0) {
      force = jumpForce * timer / jumpTime;
      timer -= BotNav::kStep;
    }
    vy += (force / mass - gravity) * BotNav::kStep;
    y += vy * BotNav::kStep;
    best = std::max(best, y);
  }
  return best;
}

void BotNav::Build(const std::vector<Vec3>& tileCentres, float killY, const BotJumpProfile& jump) {
  *this = BotNav{};
  jump_ = jump;
  if (tileCentres.empty()) return;
  // The first tile becomes cell (0, 0), which is why the bounds below can start at zero; cells
  // left of it or under it have negative coordinates.
  origin_ = {tileCentres.front().x, tileCentres.front().y};
  int lx = 0, hx = 0, ly = 0, hy = 0;
  for (const Vec3& t : tileCentres) {
    int x = static_cast<int>(std::lround(t.x - origin_.x)), y = static_cast<int>(std::lround(t.y - origin_.y));
    lx = std::min(lx, x), hx = std::max(hx, x), ly = std::min(ly, y), hy = std::max(hy, y);
  }
  // Room around the tiles: characters stand above the top and walk past the sides.
  minX_ = lx - 6, minY_ = ly - 2;
  // Six spare columns on each side, two rows below and six above. Tiles in columns 0 to 9 give a
  // width of 22, covering columns -6 to 15.
  width_ = hx - lx + 13, height_ = hy - ly + 9;
  killY_ = killY;
  solid_.assign(static_cast<std::size_t>(width_ * height_), 0);
  for (const Vec3& t : tileCentres) {
    int x = static_cast<int>(std::lround(t.x - origin_.x)) - minX_;
    int y = static_cast<int>(std::lround(t.y - origin_.y)) - minY_;
    solid_[static_cast<std::size_t>(y * width_ + x)] = 1;
  }
  nodeOf_.assign(solid_.size(), -1);
  for (int y = minY_; y < minY_ + height_; ++y)
    for (int x = minX_; x < minX_ + width_; ++x) {
      BotCell c{x, y};
      if (!Standable(c) || FloorY(c) <= killY_) continue;
      nodeOf_[static_cast<std::size_t>((y - minY_) * width_ + (x - minX_))] = static_cast<int>(nodes_.size());
      nodes_.push_back(c);
    }
  // Every cell needs its node number before any move is made, since AddMoves looks up its landing
  // cells through Index.
  moves_.resize(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) AddMoves(static_cast<int>(i));
  built_ = true;
}

bool BotNav::Solid(int x, int y) const {
  int gx = x - minX_, gy = y - minY_;
  // Outside the grid counts as empty space, so a test flight may leave the sides or the top
  // without hitting anything.
  if (gx < 0 || gy < 0 || gx >= width_ || gy >= height_) return false;
  return solid_[static_cast<std::size_t>(gy * width_ + gx)] != 0;
}

BotCell BotNav::CellOf(Vec3 p) const {
  return {static_cast<int>(std::lround(p.x - origin_.x)), static_cast<int>(std::lround(p.y - origin_.y))};
}

Vec3 BotNav::CentreOf(BotCell c) const {
  return {origin_.x + static_cast<float>(c.x), origin_.y + static_cast<float>(c.y), 0};
}

int BotNav::Index(BotCell c) const {
  int gx = c.x - minX_, gy = c.y - minY_;
  if (gx < 0 || gy < 0 || gx >= width_ || gy >= height_) return -1;
  return nodeOf_[static_cast<std::size_t>(gy * width_ + gx)];
}

std::optional<BotCell> BotNav::GroundBelow(int x, int y) const {
  // A start above the grid is clamped to the top row, and the scan ends one row above the lowest
  // because it reads the row beneath.
  for (int row = std::min(y, minY_ + height_ - 1); row > minY_; --row) {
    if (Solid(x, row)) return std::nullopt;  // inside a tile: no ground "below" this row
    if (Solid(x, row - 1)) {
      BotCell c{x, row};
      if (FloorY(c) <= killY_) return std::nullopt;
      return c;
    }
  }
  return std::nullopt;
}

std::optional<BotCell> BotNav::StandingCellOf(Vec3 p) const {
  BotCell c = CellOf(p);
  if (Solid(c.x, c.y)) ++c.y;  // feet sunk a little into the floor's row
  return GroundBelow(c.x, c.y);
}

std::optional<int> BotNav::NearestSafeColumn(int x, int y, int maxDistance) const {
  // Searches outward with the left side first, so of two columns equally far away the left one
  // wins.
  for (int d = 0; d <= maxDistance; ++d)
    for (int s : {-1, 1}) {
      int cx = x + s * d;
      if (GroundBelow(cx, y)) return cx;
    }
  return std::nullopt;
}

// Works in cell units, where tile i spans i - 0.5 to i + 0.5. With half width 0.3 less the skin, a
// box at x = 0.2 ends at 0.48 and touches column 0 only; at 0.25 it ends at 0.53 and touches
// column 1 too.
bool BotNav::Overlaps(float x, float y) const {
  float x0 = x - jump_.halfSize.x + kEps, x1 = x + jump_.halfSize.x - kEps;
  float cy = y + jump_.boxOffsetY;
  float y0 = cy - jump_.halfSize.y + kEps, y1 = cy + jump_.halfSize.y - kEps;
  for (int i = static_cast<int>(std::floor(x0 + 0.5f)); i <= static_cast<int>(std::floor(x1 + 0.5f)); ++i)
    for (int j = static_cast<int>(std::floor(y0 + 0.5f)); j <= static_cast<int>(std::floor(y1 + 0.5f)); ++j)
      if (Solid(i, j)) return true;
  return false;
}

BotNav::Flight BotNav::Fly(BotCell from, float startAxis, float hold, float delay, int toX) const {
  Flight f;
  float x = static_cast<float>(from.x), y = static_cast<float>(from.y), vy = 0, axis = startAxis;
  float timer = 0, holdLeft = 0;
  bool airborne = hold >= 0;
  if (airborne) vy = jump_.jumpForce, timer = jump_.jumpTime, holdLeft = hold;
  float floorOfMap = static_cast<float>(minY_) - 1;
  // From a stand the run key goes down a frame after the jump key: the bot
  // only steers once it is away.
  const float lag = startAxis == 0 && airborne ? kStep : 0;
  for (float t = 0; t < kMaxFlight; t += kStep) {
    // Until the delay is over the starting key stays down: a running start keeps running, a
    // standing one goes straight up.
    int key = t >= delay + lag ? BotSteer(x, axis, static_cast<float>(toX), jump_.moveSpeed, kStep)
                         : static_cast<int>(SignOf(startAxis));
    if (key == 0) {
      axis = MoveTowards(axis, 0.0f, jump_.axisRate * kStep);
    } else {
      // A reversal drops the axis to zero at once, which is what makes an opposite press work as a
      // brake. From rest, at the default rate of 3, full run takes about 17 steps of 0.06.
      if (axis * static_cast<float>(key) < 0) axis = 0;
      axis = MoveTowards(axis, static_cast<float>(key), jump_.axisRate * kStep);
    }
    float force = 0;
    if (holdLeft > 0 && timer > 0) {
      force = jump_.jumpForce * timer / jump_.jumpTime;
      timer -= kStep;
      holdLeft -= kStep;
    }
    vy += (force / jump_.mass - jump_.gravity) * kStep;
    float nx = x + axis * jump_.moveSpeed * kStep;
    // Sideways and vertical motion are tested one after the other, so a wall stops the run without
    // stopping the rise or fall.
    if (!Overlaps(nx, y)) x = nx;  // against a wall the run goes nowhere
    float ny = y + vy * kStep;
    if (Overlaps(x, ny)) {
      if (vy > 0) {  // the head meets a tile
        vy = 0;
        continue;
      }
      // Feet on a tile: rest on its top.
      float bottom = ny + jump_.boxOffsetY - jump_.halfSize.y + kEps;
      // Finds the tile row from the sunken feet and puts the position back on its top. With the
      // default box, ny = -0.03 gives bottom -0.51, row -1 and y = 0, the middle of the standing
      // cell.
      y = std::floor(bottom + 0.5f) + 0.5f - jump_.boxOffsetY + jump_.halfSize.y;
      vy = 0;
      if (!airborne) continue;  // still walking toward the edge
      f.landed = true;
      f.cell = {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
      f.time = t + kStep;
      return f;
    }
    y = ny;
    // The contact skin lets a walker sink up to 0.02 before the floor is felt, so the margin must
    // be larger or walking would pass for falling, and the next contact for a landing.
    if (y < static_cast<float>(from.y) - 0.05f) airborne = true;
    // This is below every tile, so nothing can catch the fall; the flight is returned as not
    // landed, as it is when time runs out.
    if (y < floorOfMap) return f;
  }
  return f;
}

void BotNav::AddMoves(int node) {
  BotCell a = nodes_[static_cast<std::size_t>(node)];
  auto& out = moves_[static_cast<std::size_t>(node)];
  const float walkCost = 1.0f / std::max(0.1f, jump_.moveSpeed);
  // Slightly longer than the jump budget, so the budget and not the key ends the push.
  const float fullHold = jump_.jumpTime + 0.05f;
  for (int d : {-1, 1})
    if (int b = Index({a.x + d, a.y}); b >= 0) out.push_back({b, MoveKind::Walk, walkCost});
  const int maxRise = static_cast<int>(std::floor(jump_.MaxRise() - 0.05f));
  for (int dy = -12; dy <= maxRise; ++dy)
    for (int dx = -7; dx <= 7; ++dx) {
      if (dx == 0 && dy <= 0) continue;
      if (std::abs(dx) == 1 && dy == 0) continue;  // a walk
      BotCell b{a.x + dx, a.y + dy};
      int bi = Index(b);
      if (bi < 0) continue;
      int s = dx > 0 ? 1 : (dx < 0 ? -1 : 0);
      // A running start needs two standing cells in a row behind the take-off cell.
      bool runUp = s != 0 && Index({a.x - s, a.y}) >= 0 && Index({a.x - 2 * s, a.y}) >= 0;
      bool edge = s != 0 && Index({a.x + s, a.y}) < 0 && !Solid(a.x + s, a.y);
      // Cheapest set-up first; the first variant that lands on b is the move.
      struct Variant {
        MoveKind kind;
        float hold, delay;
        bool running;
      };
      std::vector<Variant> tries;
      if (dy < 0 && edge) tries.push_back({MoveKind::Drop, -1, 0, false});
      if (runUp) tries.push_back({MoveKind::Jump, 0.1f, 0, true}), tries.push_back({MoveKind::Jump, fullHold, 0, true});
      for (float delay : {0.0f, 0.25f})
        for (float hold : {0.1f, fullHold}) tries.push_back({MoveKind::Jump, hold, delay, false});
      for (const Variant& v : tries) {
        Flight f = Fly(a, v.running ? static_cast<float>(s) : 0.0f, v.hold, v.delay, b.x);
        // A flight that comes down in another cell is thrown away here, even if it landed well;
        // that cell gets its own tries when the loop reaches it.
        if (!f.landed || !(f.cell == b)) continue;
        // Standing jumps pay for coming to rest first: a 0.6 second flight costs 0.9 from a stand
        // but 0.65 at a run.
        float setUp = v.running || v.kind == MoveKind::Drop ? 0.05f : kStandSetUp;
        out.push_back({bi, v.kind, f.time + setUp, v.hold, v.delay, v.running});
        break;
      }
    }
}

const std::vector<BotNav::Move>& BotNav::MovesFrom(BotCell c) const {
  // Gives cells that are not nodes an empty list that outlives the call, as the result is a
  // reference.
  static const std::vector<Move> kNone;
  int i = Index(c);
  return i < 0 ? kNone : moves_[static_cast<std::size_t>(i)];
}

// Fills dist, prev and via per node. With a real goal the search stops once that goal is settled,
// so other distances may be unfinished; a goal of -1 matches no node and settles everything
// reachable.
void BotNav::Dijkstra(int start, int goal, std::vector<float>& dist, std::vector<int>& prev,
                      std::vector<Move>& via) const {
  dist.assign(nodes_.size(), std::numeric_limits<float>::infinity());
  prev.assign(nodes_.size(), -1);
  via.assign(nodes_.size(), Move{});
  using Item = std::pair<float, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
  dist[static_cast<std::size_t>(start)] = 0;
  open.push({0, start});
  while (!open.empty()) {
    auto [d, n] = open.top();
    open.pop();
    // A node is queued again whenever a cheaper way turns up, so older, dearer entries are skipped
    // here.
    if (d > dist[static_cast<std::size_t>(n)]) continue;
    if (n == goal) break;
    for (const Move& m : moves_[static_cast<std::size_t>(n)]) {
      float nd = d + m.cost;
      if (nd >= dist[static_cast<std::size_t>(m.to)]) continue;
      dist[static_cast<std::size_t>(m.to)] = nd;
      prev[static_cast<std::size_t>(m.to)] = n;
      via[static_cast<std::size_t>(m.to)] = m;
      open.push({nd, m.to});
    }
  }
}

BotNav::Plan BotNav::PlanPath(BotCell from, BotCell to) const {
  Plan plan;
  int start = Index(from), goal = Index(to);
  if (start < 0 || goal < 0) return plan;
  // Handled before the search because the start never gets a predecessor and would look
  // unreachable below.
  if (start == goal) {
    plan.found = true;
    plan.next = to;
    return plan;
  }
  std::vector<float> dist;
  std::vector<int> prev;
  std::vector<Move> via;
  Dijkstra(start, goal, dist, prev, via);
  if (prev[static_cast<std::size_t>(goal)] < 0) return plan;
  // Walks back from the goal to the node just after the start; only that first move is returned,
  // along with the cost of the whole path.
  int n = goal;
  while (prev[static_cast<std::size_t>(n)] != start) n = prev[static_cast<std::size_t>(n)];
  plan.found = true;
  plan.next = nodes_[static_cast<std::size_t>(n)];
  plan.move = via[static_cast<std::size_t>(n)];
  plan.cost = dist[static_cast<std::size_t>(goal)];
  return plan;
}

std::vector<float> BotNav::CostsFrom(BotCell from) const {
  // One entry per node, in the order of Nodes(); a start that is not a node leaves them all at
  // infinity.
  std::vector<float> dist(nodes_.size(), std::numeric_limits<float>::infinity());
  int start = Index(from);
  if (start < 0) return dist;
  std::vector<int> prev;
  std::vector<Move> via;
  Dijkstra(start, -1, dist, prev, via);
  return dist;
}

// Nodes are marked when pushed, so each is listed once. The start comes first, and the rest follow
// in search order, not by distance.
std::vector<BotCell> BotNav::Reachable(BotCell from) const {
  std::vector<BotCell> out;
  int start = Index(from);
  if (start < 0) return out;
  std::vector<char> seen(nodes_.size(), 0);
  std::vector<int> stack{start};
  seen[static_cast<std::size_t>(start)] = 1;
  while (!stack.empty()) {
    int n = stack.back();
    stack.pop_back();
    out.push_back(nodes_[static_cast<std::size_t>(n)]);
    for (const Move& m : moves_[static_cast<std::size_t>(n)])
      if (!seen[static_cast<std::size_t>(m.to)]) seen[static_cast<std::size_t>(m.to)] = 1, stack.push_back(m.to);
  }
  return out;
}

}  // namespace qm
