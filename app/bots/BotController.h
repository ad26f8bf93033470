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
#include <vector>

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
  enum class Kind { None, Shot, NearbyDamage, NearbyStun, Heal, Teleport };
  static Kind KindOf(const SpellData& s);
  // The spell can take hearts from another character.
  static bool Armed(const SpellData& s);
  enum class Goal { None, Opponent, Health, SpellPickup, Wander, Fall };
  // A drop or jump under way: replayed as the nav flew it.
  struct Flight {
    BotCell to;
    float start = 0, hold = 0, delay = 0;
    int startKey = 0;
    BotCell from;
  };
  // A running jump being set up: the take-off cell and its plan stay put
  // while the bot backs off over the cells behind it.
  struct RunUp {
    BotCell from;
    BotNav::Plan plan;
  };

  Player* Me() const;
  bool EnsureNav();
  void Think(Player& me);
  void Act(Player& me);
  void ChooseGoal(Player& me);
  bool ChooseOpponentGoal(Player& me, const SpellData* held);
  void ChooseCast(Player& me);
  void AimShot(Player& me);
  bool ShotLinesUp(Player& me, const SpellData& spell, Vec3 target) const;
  // A standing cell from which a shot of `s` reaches a character standing in `target`.
  bool ShootsFrom(const SpellData& s, BotCell from, BotCell target) const;
  bool ThreatIncoming(Player& me) const;
  bool OccupiedByOther(Player& me, BotCell c) const;
  // The standing cell of a character on its feet, from the map tile it
  // stands on; none when it stands on something else.
  std::optional<BotCell> FeetOnMap(Vec3 p) const;
  std::optional<BotCell> StandingCell(Vec3 p) const { return nav_.StandingCellOf(p); }
  std::optional<BotCell> FallSpot() const;
  int TakeOff(Player& me, const BotNav::Plan& plan, BotCell from, float axisValue);
  void Hold(int key, bool jump, float holdSeconds);
  void ReleaseAll();

  Random rng_{1};
  BotNav nav_;
  Ref<GameObject> navMap_;  // the map container the grid was made from
  float footDrop_ = 0.5f;    // from the character's position down to its feet
  float halfWidth_ = 0.3f;
  float nextThink_ = 0;
  std::vector<float> costs_;  // seconds from the bot's cell to every node, as of the last look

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
  float unarmedSince_ = -1;  // when the bot last lost every way to hurt anyone; -1 while armed

  std::optional<Flight> flight_;
  bool runUp_ = false;  // backing off to take a running jump
  std::optional<RunUp> pendingRun_;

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
