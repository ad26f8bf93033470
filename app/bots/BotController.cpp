/*
 * Plays one character by thinking at intervals and acting every frame. Think picks a goal cell, a
 * cast and a dodge about once per reaction time; Act turns them into keys held on the Input
 * service, so the bot plays through the same input as a person. Paths come from nav_, built from
 * the placed tiles, and costs_ holds the path costs from the bot's cell that ChooseGoal fills
 * before the other choosers read them. A jump or drop lives in flight_ from take-off to landing.
 * Hold and ReleaseAll keep axisHeld_ and jumpHeld_ in step with the arrow keys that are down.
 */
#include "app/bots/BotController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "match/GameManager.h"
#include "match/Pickup.h"
#include "match/PlayerManager.h"
#include "platform/input/Input.h"
#include "platform/physics/Collider.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/physics/Rigidbody2D.h"
#include "player/Player.h"
#include "player/PlayerAttack.h"
#include "player/PlayerMove.h"
#include "player/SpellProjectile.h"
#include "world/MapLoader.h"

namespace qm {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// How far a shot may pass above or below its aim point and still count as a hit. ShootsFrom and
// ShotLinesUp each adjust it.
constexpr float kShotHeightTolerance = 0.45f;
// Unarmed this long with no spell pickup to run to: fall off the map on
// purpose, since a respawn comes with a new spell.
constexpr float kUnarmedPatience = 14;

float Sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

bool Alive(const Player* p) { return p && p->curState != PlayerState::Dead; }

// Built afresh on each call, in the order of the manager's player list, with dead and missing
// players left out.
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

const SpellData* HeldSpell(const Player& me) {
  return me.attack && me.attack->curSpell ? me.attack->curSpell->spell : nullptr;
}

}  // namespace

// Armed means able to do damage. A stun, a heal, a teleport or a projectile without damage leaves
// the bot unarmed, so it goes looking for a spell pickup, though it may still cast what it holds.
bool BotController::Armed(const SpellData& s) {
  if (s.castType == SpellCastType::Projectile) return s.onHitTarget.doDamage;
  return s.onSelfCast.doDamageNearby;
}

Player* BotController::Me() const {
  PlayerManager* pm = PlayerManager::inst;
  if (!pm || !pm->myplayer) return nullptr;
  return pm->myplayer->player.Get();
}

std::string BotController::Describe() const {
  // Indexed by the numeric value of goal_, so the names must stay in the order of the Goal values.
  static const char* kGoals[] = {"none", "opponent", "health", "spell", "wander", "fall"};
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
        if (plan.found)
          out += " next " + std::to_string(plan.next.x) + "," + std::to_string(plan.next.y) + " kind " +
                 std::to_string(static_cast<int>(plan.move.kind));
      }
    }
    out += " axis " + std::to_string(axisHeld_);
    if (const SpellData* s = HeldSpell(*me)) out += " spell " + s->spellName;
  }
  return out;
}

void BotController::OnDisable() { ReleaseAll(); }

void BotController::Update() {
  Player* me = Me();
  GameManager* gm = GameManager::inst;
  // EnsureNav comes last because it may build the whole nav. When any test fails, the keys are let
  // go and the flight is dropped, so a respawned character does not carry on a jump from its
  // former life.
  if (!me || !gm || gm->gameState != GameState::Playing || !me->IsMine() || !Alive(me) || !EnsureNav()) {
    ReleaseAll();
    goalCell_.reset();
    flight_.reset();
    return;
  }
  if (world().Time() >= nextThink_) {
    Think(*me);
    // The wait varies by 30 percent either way: a reaction time of 0.2 s gives waits of 0.14 to
    // 0.26 s.
    nextThink_ = world().Time() + difficulty.reactionTime * rng_.Range(0.7f, 1.3f);
  }
  Act(*me);
}

// Builds the nav once per map and again when the loader's container changes. Speed, jump and body
// size are read at that moment, so a later change to them goes unnoticed until the next build. If
// the build fails, the next frame tries again.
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
  // The floor keeps a zero mass from reaching the nav.
  if (me->rig) jump.gravity = g * me->rig->gravityScale(), jump.mass = std::max(0.01f, me->rig->mass());
  if (Collider* col = me->gameObject().GetComponent<Collider>()) {
    Bounds b = col->bounds();
    Vec3 p = me->gameObject().transform.position();
    jump.halfSize = {b.extents().x, b.extents().y};
    jump.boxOffsetY = b.center.y - p.y;
  }
  // The distance from the transform down to the feet. A box of half height 0.5 whose centre lies
  // 0.1 below the transform gives 0.5 + 0.1 = 0.6.
  footDrop_ = jump.halfSize.y - jump.boxOffsetY;
  halfWidth_ = jump.halfSize.x;
  nav_.Build(tiles, gm->minYKillPos, jump);
  navMap_ = loader->Container();
  return nav_.Built();
}

// The first match wins, so a self-cast that both damages and teleports is handled as NearbyDamage.
// A projectile is a Shot even if it does no damage.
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
  // One error is drawn per think and kept until the next. Drawn anew each frame, it would soon hit
  // on a value that lets the shot through.
  aimOffset_ = rng_.Range(-difficulty.aimError, difficulty.aimError);
  const SpellData* held = HeldSpell(me);
  bool armed = held && Armed(*held);
  float now = world().Time();
  // A value of -1 means armed; otherwise it is the time of the first think without a weapon, which
  // later unarmed thinks leave alone.
  if (armed) unarmedSince_ = -1;
  else if (unarmedSince_ < 0) unarmedSince_ = now;
  std::optional<BotCell> before = goalCell_;
  ChooseGoal(me);
  // A run-up belongs to a plan towards the old goal, so it goes with it. A flight stays, since the
  // character is already in the air.
  if (goalCell_ != before) pendingRun_.reset(), runUp_ = false;
  ChooseCast(me);
  // The chance runs from 0.2 at caution 0 to 0.8 at caution 1. A dodge not yet carried out is
  // replaced by this new decision.
  dodge_ = ThreatIncoming(me) && rng_.Value() < 0.2f + 0.6f * difficulty.caution;
}

std::optional<BotCell> BotController::FeetOnMap(Vec3 p) const {
  // The tile under the feet, by the middle first, then by either edge of
  // the box (a character can stand on a ledge's very end).
  float feet = p.y - footDrop_;
  for (float dx : {0.0f, -halfWidth_ + 0.02f, halfWidth_ - 0.02f}) {
    // Looks half a unit under the feet, at the middle of a tile they would rest on. For a tile
    // centred at height 3 the top is 3.5: feet at 3.55 count as standing on it, feet at 3.7 do
    // not.
    BotCell under = nav_.CellOf({p.x + dx, feet - 0.5f, 0});
    float top = nav_.CentreOf(under).y + 0.5f;
    if (!nav_.Solid(under.x, under.y) || std::fabs(top - feet) > 0.15f) continue;
    // A standing cell is the empty one above the tile, not the tile itself.
    BotCell c{under.x, under.y + 1};
    if (nav_.IsNode(c)) return c;
  }
  return std::nullopt;
}

bool BotController::OccupiedByOther(Player& me, BotCell c) const {
  for (Player* p : Opponents(me))
    if (auto pc = StandingCell(p->gameObject().transform.position()); pc && *pc == c) return true;
  return false;
}

bool BotController::ShootsFrom(const SpellData& s, BotCell from, BotCell target) const {
  int dx = target.x - from.x, adx = std::abs(dx);
  // The speed test also guards the division below.
  if (adx < 2 || adx > 10 || s.projectileSpeed <= 0) return false;
  float dir = static_cast<float>(dx > 0 ? 1 : -1);
  float g = std::fabs(PhysicsWorld::Of(world()).gravity().y) * s.projectileDrop;
  // In grid units: the cast leaves from the hands, a little above the middle.
  float x0 = static_cast<float>(from.x) + dir * 0.55f, y0 = static_cast<float>(from.y) + 0.05f;
  float tx = static_cast<float>(target.x), ty = static_cast<float>(target.y) - 0.1f;
  // Stricter than ShotLinesUp: 0.35 here and 0.25 for a sine wave, against 0.45 and 0.6 there.
  // That leaves room for a bot that does not stand exactly in the middle of the chosen cell.
  float tolerance = kShotHeightTolerance - 0.1f;
  if (s.projectileVelocityAffectorType == SpellVelocityAffectorType::SinWave) tolerance -= 0.1f;
  for (float x = x0;; x += dir * 0.25f) {
    bool last = (x - tx) * dir >= 0;
    // The last step is pulled back onto the target's column, so the height is compared there and
    // not up to a quarter cell beyond it.
    if (last) x = tx;
    float t = std::fabs(x - x0) / s.projectileSpeed;
    float y = y0 - 0.5f * g * t * t;
    if (!s.onHitTarget.goThroughTiles && nav_.Solid(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))))
      return false;
    if (last) return std::fabs(y - ty) <= tolerance;
  }
}

std::optional<BotCell> BotController::FallSpot() const {
  // A cell at an edge where walking on drops below the kill height.
  std::optional<BotCell> best;
  float bestCost = kInf;
  for (std::size_t i = 0; i < nav_.Nodes().size() && i < costs_.size(); ++i) {
    BotCell c = nav_.Nodes()[i];
    // Unreachable cells have an infinite cost, and a cell no cheaper than the best so far cannot
    // win.
    if (!std::isfinite(costs_[i]) || costs_[i] >= bestCost) continue;
    for (int s : {-1, 1}) {
      if (nav_.Solid(c.x + s, c.y) || nav_.IsNode({c.x + s, c.y})) continue;
      // Two columns out must be empty all the way down, because a character running off the edge
      // can carry past the first.
      if (nav_.GroundBelow(c.x + s, c.y) || nav_.GroundBelow(c.x + 2 * s, c.y)) continue;
      best = c, bestCost = costs_[i];
    }
  }
  return best;
}

// Tries goals in order of urgency and returns at the first that fits: healing when hurt, a spell,
// a fall when long unarmed, an opponent, healing again, then wandering. In the air over nothing
// the old goal and costs_ stay as they were.
void BotController::ChooseGoal(Player& me) {
  Vec3 mp = me.gameObject().transform.position();
  std::optional<BotCell> mine = StandingCell(mp);
  haveTarget_ = false;
  if (!mine) return;  // in the air over nothing: Act steers for safety
  costs_ = nav_.CostsFrom(*mine);
  auto costTo = [&](BotCell c) {
    int i = nav_.IndexOf(c);
    return i < 0 ? kInf : costs_[static_cast<std::size_t>(i)];
  };

  // Pickups lying on the map.
  pickupOutOfReach_ = false;
  std::optional<BotCell> health, spell;
  float healthCost = kInf, spellCost = kInf;
  for (GameObject* o : world().RootObjects()) {
    Pickup* pk = o->GetComponent<Pickup>();
    if (!pk || pk->used() || !o->activeInHierarchy()) continue;
    std::optional<BotCell> c = StandingCell(pk->originPos());
    float cost = c ? costTo(*c) : kInf;
    // The best cost starts at infinity and the comparison is strict, so an unreachable pickup is
    // never chosen. Once health or spell is set, there is a path to it.
    if (pk->type == PickupType::Health && cost < healthCost) healthCost = cost, health = c;
    if (pk->type == PickupType::Spell && cost < spellCost) spellCost = cost, spell = c;
    if (pk->type == PickupType::Spell && !std::isfinite(cost)) pickupOutOfReach_ = true;
  }

  const SpellData* held = HeldSpell(me);
  // With 3 health points a careful bot counts as hurt at 2, others at 1. The second test below
  // keeps a character at full health from counting as hurt when its maximum is 1.
  int hurtAt = difficulty.caution > 0.6f ? me.maxHp - 1 : 1;
  bool hurt = me.curHp <= hurtAt && me.curHp < me.maxHp;
  if (hurt && health && healthCost < 8) {
    goal_ = Goal::Health, goalCell_ = health;
    return;
  }
  bool armed = held && Armed(*held);
  // An armed bot swaps its spell only when the pickup is practically beside it, and then on about
  // half of its thinks.
  if (spell && (!armed || (spellCost < 1.2f && rng_.Value() < 0.5f))) {
    goal_ = Goal::SpellPickup, goalCell_ = spell;
    return;
  }
  if (!armed) {
    // Nothing to hurt anyone with and no spell to fetch. A health pickup
    // still frees a place for the next pickup; after a while, a fall off
    // the map brings a new spell with the respawn.
    if (health && (me.curHp < me.maxHp || healthCost < 6)) {
      goal_ = Goal::Health, goalCell_ = health;
      return;
    }
    if (unarmedSince_ >= 0 && world().Time() - unarmedSince_ > kUnarmedPatience)
      if (auto edge = FallSpot()) {
        goal_ = Goal::Fall, goalCell_ = edge;
        return;
      }
  }
  // Even when this returns false it may have set haveTarget_, which ChooseCast uses to decide on a
  // teleport.
  if (ChooseOpponentGoal(me, held)) return;
  if (health && me.curHp < me.maxHp) {
    goal_ = Goal::Health, goalCell_ = health;
    return;
  }
  // A wander goal is kept until it is reached. Picking a new one at every think would have the bot
  // turning back and forth.
  if (goal_ != Goal::Wander || !goalCell_ || *goalCell_ == *mine) {
    std::vector<BotCell> places = nav_.Reachable(*mine);
    if (places.empty()) return;
    goal_ = Goal::Wander;
    goalCell_ = places[static_cast<std::size_t>(rng_.Range(0, static_cast<int>(places.size())))];
  }
}

// Needs costs_ to be filled for the bot's present cell, as ChooseGoal does just before the call.
bool BotController::ChooseOpponentGoal(Player& me, const SpellData* held) {
  Vec3 mp = me.gameObject().transform.position();
  Kind kind = held ? KindOf(*held) : Kind::None;
  // The best (opponent, place) pair: for a shot, a cell in the line of fire
  // at a distance; otherwise next to the opponent, never on its head. An
  // opponent with no such place is gone after on foot, and one that cannot
  // be reached at all is only a target for shots and teleports.
  float best = kInf;
  std::optional<BotCell> bestCell;
  Player* target = nullptr;
  for (Player* p : Opponents(me)) {
    Vec3 pp = p->gameObject().transform.position();
    std::optional<BotCell> pc = StandingCell(pp);
    // Costs fall into bands so that one minimum ranks unlike cases. An opponent 3 across and 4 up
    // that cannot be reached costs 1007, one reached on foot at path cost 12 costs 112, and a
    // firing cell at path cost 6, seven columns from its opponent, costs 6.2 and wins.
    float cost = 1000 + std::fabs(pp.x - mp.x) + std::fabs(pp.y - mp.y);
    std::optional<BotCell> cell;
    for (std::size_t i = 0; pc && i < nav_.Nodes().size() && i < costs_.size(); ++i) {
      BotCell c = nav_.Nodes()[i];
      float spot = costs_[i];
      int adx = std::abs(c.x - pc->x);
      if (!std::isfinite(spot) || adx > 10 || std::abs(c.y - pc->y) > 4) continue;
      if (kind == Kind::Shot) {
        if (!ShootsFrom(*held, c, *pc)) continue;
        spot += 0.1f * static_cast<float>(std::abs(adx - 5));  // neither point blank nor far
      } else if (c.y != pc->y || adx < 1 || adx > 2) {
        continue;
      }
      // A cell with someone in it is still allowed, but loses to a free one that is up to one unit
      // of cost further.
      if (OccupiedByOther(me, c)) spot += 1;
      if (spot < cost) cost = spot, cell = c;
    }
    if (!cell && pc && nav_.IndexOf(*pc) >= 0) {
      float own = costs_[static_cast<std::size_t>(nav_.IndexOf(*pc))];
      if (std::isfinite(own)) cost = 100 + own, cell = pc;
    }
    if (cost < best) best = cost, bestCell = cell, target = p;
  }
  targetReachable_ = bestCell.has_value();
  if (!target) return false;
  haveTarget_ = true;
  targetPos_ = target->gameObject().transform.position();
  // The target is kept although there is no way to it. The caller looks for another goal, while
  // ChooseCast sees an unreachable target and may teleport.
  if (!bestCell) return false;
  goal_ = Goal::Opponent;
  goalCell_ = bestCell;
  return true;
}

bool BotController::ShotLinesUp(Player& me, const SpellData& s, Vec3 target) const {
  Vec3 mp = me.gameObject().transform.position();
  float castY = mp.y;
  if (me.attack && me.attack->spellSpawnPos) castY = me.attack->spellSpawnPos->transform.position().y;
  float dx = target.x - mp.x, adx = std::fabs(dx);
  if (adx < 0.7f || adx > 16 || s.projectileSpeed <= 0) return false;
  float t = adx / s.projectileSpeed;
  float g = std::fabs(PhysicsWorld::Of(world()).gravity().y) * s.projectileDrop;
  // The height of the shot when it reaches the target's column. Cast from height 2 at speed 16
  // with a fall of 2, it takes 0.5 s over a distance of 8 and drops 0.25, to 1.75. A target at
  // height 2 is aimed at 1.9, which is 0.15 off and within tolerance.
  float aimY = castY - 0.5f * g * t * t;
  float tolerance = kShotHeightTolerance;
  if (s.projectileVelocityAffectorType == SpellVelocityAffectorType::SinWave) tolerance += 0.15f;
  // The think's aim error shifts the target, so it can turn down a good shot as well as let a poor
  // one go.
  if (std::fabs(target.y - 0.1f + aimOffset_ - aimY) > tolerance) return false;
  if (s.onHitTarget.goThroughTiles) return true;
  // Tiles between the hands and the target stop the shot.
  Vec2 origin{mp.x + Sign(dx) * 0.6f, castY};
  Vec2 to{target.x - origin.x, aimY - origin.y};
  float dist = std::sqrt(to.x * to.x + to.y * to.y);
  if (dist < 0.05f) return true;
  auto hit = PhysicsWorld::Of(world()).Raycast(origin, {to.x / dist, to.y / dist}, dist);
  // Only ground blocks: if the ray meets another character first, the shot still counts as clear.
  return !hit || !hit->collider || hit->collider->tag() != "Ground";
}

// Runs every frame so that a shot goes off in the moment it lines up, and not at the next think.
// It takes the first opponent in list order that lines up, not the nearest. The wish then stands
// until the cast or the next ChooseCast, which leaves time to turn round.
void BotController::AimShot(Player& me) {
  PlayerAttack* atk = me.attack;
  if (!atk || !atk->curSpell || !atk->curSpell->spell || !atk->canAttack || !atk->curSpell->CanCast()) return;
  const SpellData& s = *atk->curSpell->spell;
  if (KindOf(s) != Kind::Shot) return;
  Vec3 mp = me.gameObject().transform.position();
  for (Player* p : Opponents(me)) {
    Vec3 pp = p->gameObject().transform.position();
    if (!ShotLinesUp(me, s, pp)) continue;
    castWanted_ = true;
    castFacing_ = Sign(pp.x - mp.x);
    return;
  }
}

void BotController::ChooseCast(Player& me) {
  castWanted_ = false;
  castFacing_ = 0;
  PlayerAttack* atk = me.attack;
  if (!atk || !atk->curSpell || !atk->curSpell->spell || !atk->canAttack || !atk->curSpell->CanCast()) return;
  const SpellData& s = *atk->curSpell->spell;
  Vec3 mp = me.gameObject().transform.position();
  std::vector<Player*> others = Opponents(me);
  // With no opponents this stays infinite, so the area spells are not cast.
  float nearest = kInf;
  for (Player* p : others) nearest = std::min(nearest, Distance(p->gameObject().transform.position(), mp));
  bool low = me.curHp <= (difficulty.caution > 0.6f ? 2 : 1);
  switch (KindOf(s)) {
    case Kind::Shot:
      return;  // aimed frame by frame in Act
    case Kind::NearbyDamage:
      // The 0.3 is a margin inside the spell's reach: a range of 2 is used from 1.7 or nearer.
      castWanted_ = nearest <= s.onSelfCast.nearbyDamageRange - 0.3f;
      return;
    case Kind::NearbyStun:
      castWanted_ = nearest <= s.onSelfCast.nearbyStunRange - 0.3f;
      return;
    case Kind::Heal:
      castWanted_ = me.curHp < me.maxHp;
      return;
    case Kind::Teleport: {
      // Teleporting is also the way out of a part of the map with nothing
      // to fight with, and to somewhere a pickup may be within reach.
      bool unreachable = (haveTarget_ && !targetReachable_) || (goal_ != Goal::SpellPickup && pickupOutOfReach_);
      // A teleport is no weapon, so the unarmed clock is running whenever one is held. After more
      // than 4 s of it, a wandering bot uses the spell to get elsewhere.
      bool restless = goal_ == Goal::Wander && unarmedSince_ >= 0 && world().Time() - unarmedSince_ > 4;
      switch (s.onSelfCast.teleportType) {
        case SpellTeleportType::RandomPlayer:
        case SpellTeleportType::NearestPlayer:
          castWanted_ = (!low && nearest > 7) || unreachable || restless;
          break;
        default:  // the escapes: a random place, the furthest player, the top
          castWanted_ = (low && nearest < 4) || unreachable || restless;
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
    // A shot is a threat when it flies towards the bot: with the bot at 5 and the shot at 2 moving
    // right, both signs are positive and the gap of 3 is below 4.5. Vertical speed is not
    // considered.
    if (Sign(v.x) == Sign(mp.x - p.x) && std::fabs(mp.x - p.x) < 4.5f && std::fabs(mp.y - p.y) < 0.8f) return true;
  }
  return false;
}

// Returns the run key for this frame and sets flight_ in the frame the character leaves, which is
// how Act learns that it did. Until then it is called again every frame.
int BotController::TakeOff(Player& me, const BotNav::Plan& plan, BotCell from, float axisValue) {
  // Comes to the take-off as the nav flew it (at a run or from a stand),
  // then leaves: the jump key for a jump, the run key alone for a drop.
  const BotNav::Move& m = plan.move;
  float speed = nav_.Profile().moveSpeed, dt = BotNav::kStep;
  float cx = nav_.CentreOf(from).x;
  float x = me.gameObject().transform.position().x;
  int s = plan.next.x > from.x ? 1 : (plan.next.x < from.x ? -1 : 0);
  bool ready = false;
  int key = 0;
  if (m.running && s != 0) {
    // How far the character is past the take-off point in the direction of travel, negative before
    // it. Jumping right from 4, a position of 3.8 gives -0.2, which lies in the launch window of
    // -0.25 to 0.12.
    float along = (x - cx) * static_cast<float>(s);
    // Kept because backing off can carry the character into a neighbouring cell, where a fresh
    // plan could choose another move and the run-up would never be finished.
    pendingRun_ = RunUp{from, plan};
    if (runUp_) {
      key = along > -1.6f ? -s : s;
      // Far enough back: from the next frame on, it runs at the take-off.
      if (along <= -1.5f) runUp_ = false;
    } else if (along > 0.12f || (along > -0.25f && axisValue * static_cast<float>(s) < 0.9f)) {
      runUp_ = true;  // too late or too slow for this jump: back off and come again
      key = -s;
    } else {
      key = s;
      ready = along >= -0.25f && axisValue * static_cast<float>(s) >= 0.9f;
    }
  } else {
    // A standing take-off needs the character near the middle and almost at rest, because leftover
    // speed would change the arc that was planned.
    key = BotSteer(x, axisValue, cx, speed, dt);
    ready = std::fabs(x - cx) < 0.12f && std::fabs(axisValue) < 0.1f;
  }
  // A jump waits for the key to be free again.
  if (m.kind == BotNav::MoveKind::Jump && (jumpHeld_ || world().Time() < jumpAllowedAt_)) ready = false;
  if (!ready) return key;
  runUp_ = false;
  pendingRun_.reset();
  Flight f;
  f.from = from;
  f.to = plan.next;
  f.start = world().Time();
  // A negative hold marks a drop; Act tells the two apart by this sign when it decides whether the
  // flight is over.
  f.hold = m.kind == BotNav::MoveKind::Jump ? m.hold : -1;
  f.delay = m.delay;
  f.startKey = m.running ? s : 0;
  flight_ = f;
  if (m.kind == BotNav::MoveKind::Drop) return BotSteer(x, axisValue, nav_.CentreOf(plan.next).x, speed, dt);
  // The jump is pressed here with the plan's own hold time. Act calls Hold again in the same frame
  // without a jump, which leaves this press and its release time alone.
  Hold(f.startKey, true, m.hold);
  return f.startKey;
}

// Settles the run key in stages, each able to override the one before: movement towards the goal,
// the stop at a void, turning for a cast. Only then are the keys handed to Hold, once per frame.
void BotController::Act(Player& me) {
  float now = world().Time();
  Vec3 pos = me.gameObject().transform.position();
  bool grounded = me.move && me.move->grounded;
  Input* in = world().GetService<Input>();
  float axisValue = in ? in->GetAxis("Horizontal") : 0;
  float speed = nav_.Profile().moveSpeed, dt = BotNav::kStep;
  int key = 0;
  bool jump = false;
  bool leaving = false;  // this frame's run may carry it off the ledge
  std::optional<BotCell> cell = grounded ? FeetOnMap(pos) : std::nullopt;
  // Standing, but on no tile of the map: on another character.
  bool onSomeone = grounded && !cell;

  // A jump is over once the feet are down again; a drop once they are down
  // somewhere else than where it walked off.
  if (flight_ && grounded && now - flight_->start >= 0.15f &&
      (flight_->hold >= 0 || !cell || !(*cell == flight_->from) || now - flight_->start > 1.5f))
    flight_.reset();
  // A run-up makes sense only on the row it started from, so a fall, a hop or a lost goal ends it.
  if (pendingRun_ && (!grounded || !cell || cell->y != pendingRun_->from.y || !goalCell_)) pendingRun_.reset(), runUp_ = false;
  if (flight_) {
    float cx = nav_.CentreOf(flight_->to).x;
    // For the first flight_->delay seconds the take-off key is kept, as the plan has it; after
    // that the character steers for the landing column.
    key = now - flight_->start >= flight_->delay ? BotSteer(pos.x, axisValue, cx, speed, dt) : flight_->startKey;
    leaving = true;
    // A limit in case no landing is ever noticed; the bot then plans afresh.
    if (now - flight_->start > 3) flight_.reset();
  } else {
    if (onSomeone) {
      // No plan starts from another character's head: step off it, one
      // way, until the feet find the map again.
      if (stepOff_ == 0) stepOff_ = rng_.Value() < 0.5f ? -1.0f : 1.0f;
      key = static_cast<int>(stepOff_);
      leaving = true;
    } else if (!grounded) {
      stepOff_ = 0;
      if (goalCell_) key = BotSteer(pos.x, axisValue, nav_.CentreOf(*goalCell_).x, speed, dt);
      // Over a void: reach for the nearest ground instead.
      BotCell here = nav_.CellOf(pos);
      if (!nav_.GroundBelow(here.x, here.y) && !nav_.GroundBelow(here.x + key, here.y))
        if (auto safe = nav_.NearestSafeColumn(here.x, here.y, 8))
          key = BotSteer(pos.x, axisValue, nav_.CentreOf({*safe, here.y}).x, speed, dt);
    } else if (cell && goalCell_ && !(*cell == *goalCell_)) {
      stepOff_ = 0;
      if (pendingRun_) {
        key = TakeOff(me, pendingRun_->plan, pendingRun_->from, axisValue);
        leaving = flight_.has_value();
      } else if (BotNav::Plan plan = nav_.PlanPath(*cell, *goalCell_); !plan.found) {
        // With no path it heads straight for the goal. As leaving stays false, the void check
        // below still stops it at an edge.
        key = static_cast<int>(Sign(nav_.CentreOf(*goalCell_).x - pos.x));
      } else if (plan.move.kind == BotNav::MoveKind::Walk) {
        float nx = nav_.CentreOf(plan.next).x;
        key = std::fabs(nx - pos.x) > 0.05f ? static_cast<int>(Sign(nx - pos.x)) : 0;
      } else {
        key = TakeOff(me, plan, *cell, axisValue);
        // True only in the frame of the take-off itself, so the approach to it is still covered by
        // the void check.
        leaving = flight_.has_value();
      }
    } else if (cell && goalCell_) {
      stepOff_ = 0;
      runUp_ = false;
      if (goal_ == Goal::Fall) {
        // At the edge: walk on into the drop.
        for (int s : {-1, 1})
          if (!nav_.Solid(cell->x + s, cell->y) && !nav_.GroundBelow(cell->x + s, cell->y)) key = s;
        leaving = true;
      } else {
        key = BotSteer(pos.x, axisValue, nav_.CentreOf(*goalCell_).x, speed, dt);
      }
    }
  }

  if (grounded && key != 0 && !leaving) {
    // Never walk off into a void by accident; a careful bot keeps further from it.
    float margin = 0.35f + 0.3f * difficulty.caution;
    BotCell front = nav_.CellOf({pos.x + static_cast<float>(key) * margin, pos.y, 0});
    if (!nav_.Solid(front.x, front.y) && !nav_.GroundBelow(front.x, front.y)) key = 0;
  }

  // Comes before the cast below, so a shot that lines up can be fired in this same frame.
  AimShot(me);
  if (castWanted_) {
    float facing = me.move ? me.move->facingDirection() : 1;
    if (castFacing_ != 0 && Sign(facing) != castFacing_) {
      // In flight the key is needed for the landing, so the turn waits until the feet are down.
      if (!flight_) key = static_cast<int>(castFacing_);  // turn first; the cast follows once facing
    } else {
      if (in) in->TapKey(KeyCode::Space);
      ++casts_;
      castWanted_ = false;
    }
  } else if (haveTarget_ && goal_ == Goal::Opponent && key == 0 && grounded && !flight_) {
    // Idle on the spot: face the target so the next shot needs no turn.
    float want = Sign(targetPos_.x - pos.x);
    if (me.move && want != 0 && Sign(me.move->facingDirection()) != want) key = static_cast<int>(want);
  }

  if (dodge_ && grounded && !flight_) jump = true, dodge_ = false;

  // Pressing into something that does not give: hop.
  if (std::fabs(pos.x - lastPos_.x) > 0.03f || key == 0 || !grounded || flight_) {
    stuckSince_ = now;
  } else if (now - stuckSince_ > 0.5f) {
    jump = true;
    // Restarting the clock spaces repeated hops at least half a second apart.
    stuckSince_ = now;
  }
  lastPos_ = pos;
  Hold(key, jump, nav_.Profile().jumpTime + 0.05f);
}

// Sends key changes rather than key states, comparing with what is already held. It has to run
// every frame, since it is also what lets go of the jump key on time. A jump pressed at 10.0 for
// 0.3 s is released at 10.3, and the next is accepted from 10.4; a request made in between is
// ignored.
void BotController::Hold(int key, bool jump, float holdSeconds) {
  Input* in = world().GetService<Input>();
  if (!in) return;
  float now = world().Time();
  if (key != axisHeld_) {
    if (axisHeld_ != 0) in->ReleaseKey(axisHeld_ > 0 ? KeyCode::RightArrow : KeyCode::LeftArrow);
    if (key != 0) in->PressKey(key > 0 ? KeyCode::RightArrow : KeyCode::LeftArrow);
    axisHeld_ = key;
  }
  if (jumpHeld_ && now >= jumpReleaseAt_) {
    in->ReleaseKey(KeyCode::UpArrow);
    jumpHeld_ = false;
  }
  if (jump && !jumpHeld_ && now >= jumpAllowedAt_) {
    in->PressKey(KeyCode::UpArrow);
    jumpHeld_ = true;
    jumpReleaseAt_ = now + std::max(BotNav::kStep, holdSeconds);
    jumpAllowedAt_ = jumpReleaseAt_ + 0.1f;
    ++jumps_;
  }
}

// The jump timers are left alone, so a jump soon afterwards still waits for jumpAllowedAt_.
// Without an Input service the record of held keys is kept as well.
void BotController::ReleaseAll() {
  Input* in = world().GetService<Input>();
  if (!in) return;
  if (axisHeld_ != 0) in->ReleaseKey(axisHeld_ > 0 ? KeyCode::RightArrow : KeyCode::LeftArrow);
  if (jumpHeld_) in->ReleaseKey(KeyCode::UpArrow);
  axisHeld_ = 0;
  jumpHeld_ = false;
}

}  // namespace qm
