#include "app/bots/BotController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "match/GameManager.h"
#include "match/PlayerManager.h"
#include "platform/input/Input.h"
#include "platform/physics/Collider.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/physics/Rigidbody2D.h"
#include "player/Player.h"
#include "player/PlayerAttack.h"
#include "player/PlayerMove.h"
#include "spells/SpellProjectile.h"
#include "world/MapLoader.h"
#include "world/Pickup.h"

namespace qm {

namespace {

constexpr float kJumpHold = 0.4f;    // a little over the hold budget: the full jump
constexpr float kShotHeightTolerance = 0.45f;

float Sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

bool Alive(const Player* p) { return p && p->curState != PlayerState::Dead; }

bool Armed(const SpellData& s) {
  if (s.castType == SpellCastType::Projectile) return s.onHitTarget.doDamage;
  return s.onSelfCast.doDamageNearby;
}

std::vector<Player*> Opponents(const Player& me) {
  std::vector<Player*> out;
  PlayerManager* pm = PlayerManager::inst;
  if (!pm) return out;
  for (const auto& rec : pm->players) {
    Player* p = rec->player.Get();
    if (p && p != &me && Alive(p)) out.push_back(p);
  }
  return out;
}

}  // namespace

Player* BotController::Me() const {
  PlayerManager* pm = PlayerManager::inst;
  if (!pm || !pm->myplayer) return nullptr;
  return pm->myplayer->player.Get();
}

std::string BotController::Describe() const {
  static const char* kGoals[] = {"none", "opponent", "health", "spell", "wander"};
  std::string out = std::string("goal ") + kGoals[static_cast<int>(goal_)];
  if (goalCell_) out += " (" + std::to_string(goalCell_->x) + "," + std::to_string(goalCell_->y) + ")";
  out += " casts " + std::to_string(casts_) + " jumps " + std::to_string(jumps_);
  if (Player* me = Me()) {
    Vec3 p = me->gameObject().transform.position();
    char buf[160];
    std::snprintf(buf, sizeof buf, " at %.2f,%.2f hp %d state %d grounded %d", p.x, p.y, me->curHp,
                  static_cast<int>(me->curState), me->move && me->move->grounded ? 1 : 0);
    out += buf;
    if (auto c = nav_.StandingCellOf(p)) {
      out += " cell " + std::to_string(c->x) + "," + std::to_string(c->y);
      if (goalCell_) {
        BotNav::Plan plan = nav_.PlanPath(*c, *goalCell_);
        if (plan.found) out += " next " + std::to_string(plan.next.x) + "," + std::to_string(plan.next.y) + " kind " + std::to_string(static_cast<int>(plan.kind));
      }
    }
    out += " axis " + std::to_string(axisHeld_);
    if (me->attack && me->attack->curSpell && me->attack->curSpell->spell) out += " spell " + me->attack->curSpell->spell->spellName;
  }
  return out;
}

void BotController::OnDisable() { ReleaseAll(); }

void BotController::Update() {
  Player* me = Me();
  GameManager* gm = GameManager::inst;
  if (!me || !gm || gm->gameState != GameState::Playing || !me->IsMine() || !Alive(me) || !EnsureNav()) {
    ReleaseAll();
    goalCell_.reset();
    return;
  }
  if (world().Time() >= nextThink_) {
    Think(*me);
    nextThink_ = world().Time() + difficulty.reactionTime * rng_.Range(0.7f, 1.3f);
  }
  Act(*me);
}

bool BotController::EnsureNav() {
  MapLoader* loader = MapLoader::inst;
  GameManager* gm = GameManager::inst;
  Player* me = Me();
  if (!loader || !gm || !me || !loader->Container()) return false;
  if (nav_.Built() && navMap_.Get() == loader->Container()) return true;
  std::vector<Vec3> tiles;
  for (const auto& t : loader->PlacedTiles())
    if (GameObject* o = t.Get()) tiles.push_back(o->transform.position());
  BotJumpProfile jump;
  if (me->move) jump.moveSpeed = me->move->moveSpeed, jump.jumpForce = me->move->jumpForce, jump.jumpTime = me->move->jumpTime;
  float g = std::fabs(PhysicsWorld::Of(world()).gravity().y);
  if (me->rig) jump.gravity = g * me->rig->gravityScale(), jump.mass = std::max(0.01f, me->rig->mass());
  nav_.Build(tiles, gm->minYKillPos, jump);
  navMap_ = loader->Container();
  return nav_.Built();
}

BotController::Kind BotController::KindOf(const SpellData& s) {
  if (s.castType == SpellCastType::Projectile) return Kind::Shot;
  const SpellOnSelfCast& c = s.onSelfCast;
  if (c.doDamageNearby) return Kind::NearbyDamage;
  if (c.doStunNearby) return Kind::NearbyStun;
  if (c.doTeleport) return Kind::Teleport;
  if (c.doHealCaster) return Kind::Heal;
  return Kind::None;
}

void BotController::Think(Player& me) {
  aimOffset_ = rng_.Range(-difficulty.aimError, difficulty.aimError);
  ChooseGoal(me);
  ChooseCast(me);
  dodge_ = ThreatIncoming(me) && rng_.Value() < 0.2f + 0.6f * difficulty.caution;
}

std::optional<BotCell> BotController::PlaceToShootFrom(BotCell mine, BotCell target) const {
  std::optional<BotCell> best;
  float bestCost = std::numeric_limits<float>::infinity();
  for (int d = 3; d <= 6; ++d)
    for (int s : {-1, 1}) {
      BotCell c{target.x + s * d, target.y};
      if (!nav_.Standable(c)) continue;
      bool clear = true;
      for (int x = std::min(c.x, target.x) + 1; clear && x < std::max(c.x, target.x); ++x) clear = !nav_.Solid(x, c.y);
      if (!clear) continue;
      BotNav::Plan p = nav_.PlanPath(mine, c);
      if (!p.found) continue;
      // Staying on this side of the target beats running past it.
      float cost = p.cost + (Sign(static_cast<float>(c.x - target.x)) != Sign(static_cast<float>(mine.x - target.x)) ? 4.0f : 0.0f);
      if (cost < bestCost) bestCost = cost, best = c;
    }
  return best;
}

void BotController::ChooseGoal(Player& me) {
  Vec3 mp = me.gameObject().transform.position();
  std::optional<BotCell> mine = StandingCell(mp);
  haveTarget_ = false;
  if (!mine) return;  // in the air over nothing: Act steers for safety
  auto costTo = [&](BotCell c) {
    BotNav::Plan p = nav_.PlanPath(*mine, c);
    return p.found ? p.cost : std::numeric_limits<float>::infinity();
  };

  // Pickups lying on the map.
  pickupOutOfReach_ = false;
  std::optional<BotCell> health, spell;
  float healthCost = std::numeric_limits<float>::infinity(), spellCost = healthCost;
  for (GameObject* o : world().RootObjects()) {
    Pickup* pk = o->GetComponent<Pickup>();
    if (!pk || pk->used() || !o->activeInHierarchy()) continue;
    std::optional<BotCell> c = StandingCell(pk->originPos());
    if (!c) continue;
    float cost = costTo(*c);
    if (pk->type == PickupType::Health && cost < healthCost) healthCost = cost, health = c;
    if (pk->type == PickupType::Spell && cost < spellCost) spellCost = cost, spell = c;
    if (pk->type == PickupType::Spell && !std::isfinite(cost)) pickupOutOfReach_ = true;
  }

  const SpellData* held = me.attack && me.attack->curSpell ? me.attack->curSpell->spell : nullptr;
  int hurtAt = difficulty.caution > 0.6f ? me.maxHp - 1 : 1;
  bool hurt = me.curHp <= hurtAt && me.curHp < me.maxHp;
  if (hurt && health && healthCost < 40) {
    goal_ = Goal::Health, goalCell_ = health;
    return;
  }
  bool armed = held && Armed(*held);
  if (spell && (!armed || (spellCost < 6 && rng_.Value() < 0.5f))) {
    goal_ = Goal::SpellPickup, goalCell_ = spell;
    return;
  }

  // The nearest opponent that can be reached on foot; one that cannot is
  // only a target for shots and teleports.
  Player* target = nullptr;
  float bestCost = std::numeric_limits<float>::infinity();
  std::optional<BotCell> targetCell;
  for (Player* p : Opponents(me)) {
    Vec3 pp = p->gameObject().transform.position();
    std::optional<BotCell> c = StandingCell(pp);
    float cost = c ? costTo(*c) : std::numeric_limits<float>::infinity();
    bool reachable = std::isfinite(cost);
    if (!reachable) cost = 1000 + std::fabs(pp.x - mp.x) + std::fabs(pp.y - mp.y);
    if (cost < bestCost) bestCost = cost, target = p, targetCell = c, targetReachable_ = reachable;
  }
  if (target) {
    haveTarget_ = true;
    targetPos_ = target->gameObject().transform.position();
  }
  if (target && targetReachable_ && (armed || !spell)) {
    goal_ = Goal::Opponent;
    goalCell_ = targetCell;
    if (held && KindOf(*held) == Kind::Shot)
      if (auto spot = PlaceToShootFrom(*mine, *targetCell)) goalCell_ = spot;
    return;
  }
  if (health && me.curHp < me.maxHp) {
    goal_ = Goal::Health, goalCell_ = health;
    return;
  }
  if (goal_ != Goal::Wander || !goalCell_ || *goalCell_ == *mine) {
    std::vector<BotCell> places = nav_.Reachable(*mine);
    if (places.empty()) return;
    goal_ = Goal::Wander;
    goalCell_ = places[static_cast<std::size_t>(rng_.Range(0, static_cast<int>(places.size())))];
  }
}

bool BotController::ShotLinesUp(Player& me, const SpellData& s, Vec3 target) const {
  Vec3 mp = me.gameObject().transform.position();
  float castY = mp.y;
  if (me.attack && me.attack->spellSpawnPos) castY = me.attack->spellSpawnPos->transform.position().y;
  float dx = target.x - mp.x, adx = std::fabs(dx);
  if (adx < 0.7f || adx > 16 || s.projectileSpeed <= 0) return false;
  float t = adx / s.projectileSpeed;
  float g = std::fabs(PhysicsWorld::Of(world()).gravity().y) * s.projectileDrop;
  float aimY = castY - 0.5f * g * t * t;
  float tolerance = kShotHeightTolerance;
  if (s.projectileVelocityAffectorType == SpellVelocityAffectorType::SinWave) tolerance += 0.15f;
  if (std::fabs(target.y + aimOffset_ - aimY) > tolerance) return false;
  if (s.onHitTarget.goThroughTiles) return true;
  // Tiles between the hands and the target stop the shot.
  Vec2 origin{mp.x + Sign(dx) * 0.6f, castY};
  Vec2 to{target.x - origin.x, target.y - origin.y};
  float dist = std::sqrt(to.x * to.x + to.y * to.y);
  if (dist < 0.05f) return true;
  auto hit = PhysicsWorld::Of(world()).Raycast(origin, {to.x / dist, to.y / dist}, dist);
  return !hit || !hit->collider || hit->collider->tag() != "Ground";
}

void BotController::ChooseCast(Player& me) {
  castWanted_ = false;
  castFacing_ = 0;
  PlayerAttack* atk = me.attack;
  if (!atk || !atk->curSpell || !atk->curSpell->spell || !atk->canAttack || !atk->curSpell->CanCast()) return;
  const SpellData& s = *atk->curSpell->spell;
  Vec3 mp = me.gameObject().transform.position();
  std::vector<Player*> others = Opponents(me);
  float nearest = std::numeric_limits<float>::infinity();
  for (Player* p : others) nearest = std::min(nearest, Distance(p->gameObject().transform.position(), mp));
  bool low = me.curHp <= (difficulty.caution > 0.6f ? 2 : 1);
  switch (KindOf(s)) {
    case Kind::Shot:
      for (Player* p : others) {
        Vec3 pp = p->gameObject().transform.position();
        if (!ShotLinesUp(me, s, pp)) continue;
        castWanted_ = true;
        castFacing_ = Sign(pp.x - mp.x);
        return;
      }
      return;
    case Kind::NearbyDamage:
      castWanted_ = nearest <= s.onSelfCast.nearbyDamageRange - 0.3f;
      return;
    case Kind::NearbyStun:
      castWanted_ = nearest <= s.onSelfCast.nearbyStunRange - 0.3f;
      return;
    case Kind::Heal:
      castWanted_ = me.curHp < me.maxHp;
      return;
    case Kind::Teleport: {
      // Teleporting is also the way out of a part of the map with nothing to fight with.
      bool unreachable = (haveTarget_ && !targetReachable_) || (goal_ != Goal::SpellPickup && pickupOutOfReach_);
      switch (s.onSelfCast.teleportType) {
        case SpellTeleportType::RandomPlayer:
        case SpellTeleportType::NearestPlayer:
          castWanted_ = (!low && nearest > 7) || unreachable;
          break;
        default:  // the escapes: a random place, the furthest player, the top
          castWanted_ = (low && nearest < 4) || unreachable;
          break;
      }
      return;
    }
    case Kind::None:
      return;
  }
}

bool BotController::ThreatIncoming(Player& me) const {
  Vec3 mp = me.gameObject().transform.position();
  int myId = me.PlayerId();
  for (GameObject* o : world().RootObjects()) {
    SpellProjectile* sp = o->GetComponent<SpellProjectile>();
    if (!sp || sp->Ended() || sp->casterID == myId || !sp->rig) continue;
    Vec3 p = o->transform.position();
    Vec2 v = sp->rig->velocity();
    if (Sign(v.x) == Sign(mp.x - p.x) && std::fabs(mp.x - p.x) < 4.5f && std::fabs(mp.y - p.y) < 0.8f) return true;
  }
  return false;
}

void BotController::Act(Player& me) {
  float now = world().Time();
  Vec3 pos = me.gameObject().transform.position();
  bool grounded = me.move && me.move->grounded;
  float axis = 0;
  bool jump = false;
  bool edgeOk = false;  // the plan means to leave this ledge
  std::optional<BotCell> cell = grounded ? StandingCell(pos) : std::nullopt;

  if (goalCell_ && cell && !(*cell == *goalCell_)) {
    BotNav::Plan plan = nav_.PlanPath(*cell, *goalCell_);
    if (plan.found) {
      float nextX = nav_.CentreOf(plan.next).x;
      if (plan.kind == BotNav::MoveKind::Jump) {
        float takeoff = nav_.CentreOf(*cell).x;
        float away = Sign(nextX - takeoff);
        // Run up from behind the take-off so the jump leaves at speed.
        if ((pos.x - takeoff) * away < -0.3f) {
          axis = away;
        } else if ((pos.x - takeoff) * away > 0.35f) {
          axis = -away;
        } else {
          axis = away, jump = true;
        }
      } else {
        axis = std::fabs(nextX - pos.x) > 0.1f ? Sign(nextX - pos.x) : 0;
      }
      edgeOk = plan.kind != BotNav::MoveKind::Walk;
    } else {
      axis = Sign(nav_.CentreOf(*goalCell_).x - pos.x);
    }
  } else if (goalCell_ && cell) {
    // Arrived: settle on the cell's middle.
    float dx = nav_.CentreOf(*goalCell_).x - pos.x;
    axis = std::fabs(dx) > 0.25f ? Sign(dx) : 0;
  } else if (goalCell_ && !grounded) {
    axis = Sign(nav_.CentreOf(*goalCell_).x - pos.x);
  }
  if (grounded && !cell) {
    // Standing on another character, not on the map: no plan starts from
    // there, so step off it, one way, until the feet find the map again.
    if (stepOff_ == 0) stepOff_ = rng_.Value() < 0.5f ? -1.0f : 1.0f;
    axis = stepOff_;
    edgeOk = true;
  } else {
    stepOff_ = 0;
  }

  BotCell here = nav_.CellOf(pos);
  if (!grounded) {
    // Over a void: reach for the nearest ground instead of the plan.
    int ahead = here.x + static_cast<int>(axis);
    if (!nav_.GroundBelow(here.x, here.y) && !nav_.GroundBelow(ahead, here.y))
      if (auto safe = nav_.NearestSafeColumn(here.x, here.y, 8)) axis = Sign(nav_.CentreOf({*safe, here.y}).x - pos.x);
  } else if (axis != 0 && !edgeOk) {
    // Never walk off into a void by accident; a careful bot keeps further from it.
    float margin = 0.35f + 0.3f * difficulty.caution;
    BotCell front = nav_.CellOf({pos.x + axis * margin, pos.y, 0});
    if (!nav_.Solid(front.x, front.y) && !nav_.GroundBelow(front.x, front.y)) axis = 0;
  }

  if (castWanted_) {
    float facing = me.move ? me.move->facingDirection() : 1;
    if (castFacing_ != 0 && Sign(facing) != castFacing_) {
      axis = castFacing_;  // turn first; the cast follows once facing
    } else {
      if (Input* in = world().GetService<Input>()) in->TapKey(KeyCode::Space);
      ++casts_;
      castWanted_ = false;
    }
  } else if (haveTarget_ && goal_ == Goal::Opponent && axis == 0 && grounded) {
    // Idle on the spot: face the target so the next shot needs no turn.
    float want = Sign(targetPos_.x - pos.x);
    if (me.move && want != 0 && Sign(me.move->facingDirection()) != want) axis = want;
  }

  if (dodge_ && grounded) jump = true, dodge_ = false;

  // Pressing into something that does not give: hop.
  if (std::fabs(pos.x - lastPos_.x) > 0.03f || axis == 0 || !grounded) {
    stuckSince_ = now;
  } else if (now - stuckSince_ > 0.5f) {
    jump = true;
    stuckSince_ = now;
  }
  lastPos_ = pos;
  Hold(axis, jump);
}

void BotController::Hold(float axis, bool jump) {
  Input* in = world().GetService<Input>();
  if (!in) return;
  float now = world().Time();
  int want = axis > 0.1f ? 1 : (axis < -0.1f ? -1 : 0);
  if (want != axisHeld_) {
    if (axisHeld_ != 0) in->ReleaseKey(axisHeld_ > 0 ? KeyCode::RightArrow : KeyCode::LeftArrow);
    if (want != 0) in->PressKey(want > 0 ? KeyCode::RightArrow : KeyCode::LeftArrow);
    axisHeld_ = want;
  }
  if (jumpHeld_ && now >= jumpReleaseAt_) {
    in->ReleaseKey(KeyCode::UpArrow);
    jumpHeld_ = false;
  }
  if (jump && !jumpHeld_ && now >= jumpAllowedAt_) {
    in->PressKey(KeyCode::UpArrow);
    jumpHeld_ = true;
    jumpReleaseAt_ = now + kJumpHold;
    jumpAllowedAt_ = now + kJumpHold + 0.1f;
    ++jumps_;
  }
}

void BotController::ReleaseAll() {
  Input* in = world().GetService<Input>();
  if (!in) return;
  if (axisHeld_ != 0) in->ReleaseKey(axisHeld_ > 0 ? KeyCode::RightArrow : KeyCode::LeftArrow);
  if (jumpHeld_) in->ReleaseKey(KeyCode::UpArrow);
  axisHeld_ = 0;
  jumpHeld_ = false;
}

}  // namespace qm
