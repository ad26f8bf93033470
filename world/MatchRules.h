// What the character and the map loader need of the match being played:
// its rules, the spawn points the map gave it, its moments, and the kill
// the master checks for a win. The game manager (match/GameManager) is the
// one implementation; the layers below the match reach it through this
// slot and never name the match's own classes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/engine/World.h"

namespace qm {

enum class SpellDistributionType : std::int32_t { RandomOnStart = 0, RandomOnSpawn = 1 };

class MatchRules : public Component {
 public:
  static inline InstSlot<MatchRules> inst;

  SpellDistributionType spellDistribution = SpellDistributionType::RandomOnStart;
  float deadDuration = 3;  // the respawn delay, in seconds
  float minYKillPos = -4;  // the kill height: a character at or below it dies
  std::vector<Vec3> spawnPoints;

  Event<> onMapLoaded;
  Event<> onGameStart;
  Event<std::int32_t> onGameWin;

  // After the win every client shows the master's final counts.
  virtual bool ScoresFinal() const = 0;
  // The master's check after each kill credit.
  virtual void CheckWinCondition() = 0;
};

}  // namespace qm
