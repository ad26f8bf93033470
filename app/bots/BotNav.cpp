#include "app/bots/BotNav.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace qm {

namespace {

constexpr float kStep = 0.02f;  // the physics' fixed step

// Steps the held jump; calls `at(t, rise, vy)` after every step until the
// feet are well below the start.
template <class F>
void PlayJump(const BotJumpProfile& j, F&& at) {
  float vy = j.jumpForce, y = 0, timer = j.jumpTime, t = 0;
  for (int i = 0; i < 400 && y > -8; ++i) {
    float force = 0;
    if (timer > 0) {
      force = j.jumpForce * timer / j.jumpTime;
      timer -= kStep;
    }
    vy += (force / j.mass - j.gravity) * kStep;
    y += vy * kStep;
    t += kStep;
    if (!at(t, y, vy)) return;
  }
}

}  // namespace

float BotJumpProfile::MaxRise() const {
  float best = 0;
  PlayJump(*this, [&](float, float y, float) {
    best = std::max(best, y);
    return true;
  });
  return best;
}

float BotJumpProfile::ReachAt(float rise) const {
  if (rise > MaxRise()) return 0;
  float reach = 0;
  PlayJump(*this, [&](float t, float y, float vy) {
    if (vy < 0 && y < rise) return false;
    reach = moveSpeed * t;
    return true;
  });
  return reach;
}

void BotNav::Build(const std::vector<Vec3>& tileCentres, float killY, const BotJumpProfile& jump) {
  *this = BotNav{};
  if (tileCentres.empty()) return;
  origin_ = {tileCentres.front().x, tileCentres.front().y};
  int lx = 0, hx = 0, ly = 0, hy = 0;
  for (const Vec3& t : tileCentres) {
    int x = static_cast<int>(std::lround(t.x - origin_.x)), y = static_cast<int>(std::lround(t.y - origin_.y));
    lx = std::min(lx, x), hx = std::max(hx, x), ly = std::min(ly, y), hy = std::max(hy, y);
  }
  // Room around the tiles: characters stand above the top and walk past the sides.
  minX_ = lx - 6, minY_ = ly - 2;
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
  moves_.resize(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) AddMoves(static_cast<int>(i), jump);
  built_ = true;
}

bool BotNav::Solid(int x, int y) const {
  int gx = x - minX_, gy = y - minY_;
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

bool BotNav::Clear(int x, int y0, int y1) const {
  for (int y = y0; y <= y1; ++y)
    if (Solid(x, y)) return false;
  return true;
}

std::optional<BotCell> BotNav::GroundBelow(int x, int y) const {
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
  for (int d = 0; d <= maxDistance; ++d)
    for (int s : {-1, 1}) {
      int cx = x + s * d;
      if (GroundBelow(cx, y)) return cx;
    }
  return std::nullopt;
}

void BotNav::AddMoves(int node, const BotJumpProfile& jump) {
  BotCell a = nodes_[static_cast<std::size_t>(node)];
  auto& out = moves_[static_cast<std::size_t>(node)];
  float maxRise = jump.MaxRise();
  for (int d : {-1, 1}) {
    BotCell side{a.x + d, a.y};
    if (Solid(side.x, side.y)) continue;
    if (int b = Index(side); b >= 0) {
      out.push_back({b, MoveKind::Walk, 1});
      continue;
    }
    if (auto g = GroundBelow(side.x, side.y - 1); g && Index(*g) >= 0)
      out.push_back({Index(*g), MoveKind::Drop, 1 + 0.3f * static_cast<float>(a.y - g->y)});
  }
  for (int dy = -6; dy <= 4; ++dy) {
    if (static_cast<float>(dy) + 0.15f > maxRise) break;
    float reach = jump.ReachAt(static_cast<float>(dy) + 0.1f);
    for (int dx = -6; dx <= 6; ++dx) {
      int adx = std::abs(dx);
      if (dx == 0 || (adx == 1 && dy <= 0)) continue;  // walking and dropping cover these
      if (static_cast<float>(adx) - 0.6f > reach) continue;
      BotCell b{a.x + dx, a.y + dy};
      int bi = Index(b);
      if (bi < 0) continue;
      int top = std::max(a.y, b.y) + 1;
      bool clear = Clear(a.x, a.y, top);
      int s = dx > 0 ? 1 : -1;
      for (int x = a.x + s; clear && x != b.x + s; x += s) clear = Clear(x, std::min(a.y, b.y), top);
      if (!clear) continue;
      out.push_back({bi, MoveKind::Jump, static_cast<float>(adx) + 0.5f * static_cast<float>(std::abs(dy)) + 1.5f});
    }
  }
}

const std::vector<BotNav::Move>& BotNav::MovesFrom(BotCell c) const {
  static const std::vector<Move> kNone;
  int i = Index(c);
  return i < 0 ? kNone : moves_[static_cast<std::size_t>(i)];
}

BotNav::Plan BotNav::PlanPath(BotCell from, BotCell to) const {
  Plan plan;
  int start = Index(from), goal = Index(to);
  if (start < 0 || goal < 0) return plan;
  if (start == goal) {
    plan.found = true;
    plan.next = to;
    return plan;
  }
  std::vector<float> dist(nodes_.size(), std::numeric_limits<float>::infinity());
  std::vector<int> prev(nodes_.size(), -1);
  std::vector<MoveKind> via(nodes_.size(), MoveKind::Walk);
  using Item = std::pair<float, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
  dist[static_cast<std::size_t>(start)] = 0;
  open.push({0, start});
  while (!open.empty()) {
    auto [d, n] = open.top();
    open.pop();
    if (d > dist[static_cast<std::size_t>(n)]) continue;
    if (n == goal) break;
    for (const Move& m : moves_[static_cast<std::size_t>(n)]) {
      float nd = d + m.cost;
      if (nd >= dist[static_cast<std::size_t>(m.to)]) continue;
      dist[static_cast<std::size_t>(m.to)] = nd;
      prev[static_cast<std::size_t>(m.to)] = n;
      via[static_cast<std::size_t>(m.to)] = m.kind;
      open.push({nd, m.to});
    }
  }
  if (prev[static_cast<std::size_t>(goal)] < 0) return plan;
  int n = goal;
  while (prev[static_cast<std::size_t>(n)] != start) n = prev[static_cast<std::size_t>(n)];
  plan.found = true;
  plan.next = nodes_[static_cast<std::size_t>(n)];
  plan.kind = via[static_cast<std::size_t>(n)];
  plan.cost = dist[static_cast<std::size_t>(goal)];
  return plan;
}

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
