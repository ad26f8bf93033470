// The driver of a bot: looks at the match like a player would (its own
// character, the others, the map, pickups and spells in flight) and plays
// through the world's Input only: the run keys that feed the "Horizontal"
// axis, the jump key and the cast key. It never writes a game field, so a
// bot obeys every rule a person does. Lives across scene loads beside the
// room flow (AutoMatch) and sits idle outside a running match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/bots/BotDifficulty.h"
#include "app/bots/BotNav.h"
#include "platform/engine/Random.h"
#include "platform/engine/World.h"

namespace qm {

class Player;
class GameObject;
struct SpellData;

class BotController : public Component {
 public:
  BotDifficulty difficulty;

  // Its own random source, so a bot's choices never shift the game's draws.
  void Seed(std::uint64_t seed) { rng_.Seed(seed); }
  void Update() override;
  void OnDisable() override;

  // For tests and the summary: what the bot did.
  int Casts() const { return casts_; }
  int Jumps() const { return jumps_; }
  const BotNav& Nav() const { return nav_; }
  // One line on what it is after, for logs and debugging.
  std::string Describe() const;

 private:
  enum class Goal { None, Opponent, Health, SpellPickup, Wander };
  enum class Kind { None, Shot, NearbyDamage, NearbyStun, Heal, Teleport };

  Player* Me() const;
  bool EnsureNav();
  void Think(Player& me);
  void Act(Player& me);
  void ChooseGoal(Player& me);
  void ChooseCast(Player& me);
  bool ShotLinesUp(Player& me, const SpellData& spell, Vec3 target) const;
  bool ThreatIncoming(Player& me) const;
  std::optional<BotCell> StandingCell(Vec3 p) const { return nav_.StandingCellOf(p); }
  std::optional<BotCell> PlaceToShootFrom(BotCell mine, BotCell target) const;
  static Kind KindOf(const SpellData& s);
  void Hold(float axis, bool jump);
  void ReleaseAll();

  Random rng_{1};
  BotNav nav_;
  Ref<GameObject> navMap_;  // the map container the grid was made from
  float nextThink_ = 0;

  Goal goal_ = Goal::None;
  std::optional<BotCell> goalCell_;
  Vec3 targetPos_{};
  bool haveTarget_ = false;
  bool targetReachable_ = false;
  bool pickupOutOfReach_ = false;  // a spell pickup lies where walking cannot get
  float aimOffset_ = 0;
  bool castWanted_ = false;
  float castFacing_ = 0;  // 0: either way
  bool dodge_ = false;

  // Keys as this bot holds them.
  int axisHeld_ = 0;  // -1 left, +1 right
  bool jumpHeld_ = false;
  float jumpReleaseAt_ = 0;
  float jumpAllowedAt_ = 0;

  Vec3 lastPos_{};
  float stuckSince_ = 0;
  float stepOff_ = 0;  // -1 or +1 while stepping off another character
  int casts_ = 0, jumps_ = 0;
};

}  // namespace qm
