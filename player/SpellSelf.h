// A self-cast: heals, spawns, stuns and damages nearby players, teleports
// the caster. Lives on a "SelfSpell" object for one frame.
#pragma once

#include <vector>

#include "spells/Spell.h"

namespace qm {

class Player;

class SpellSelf : public Spell {
 public:
  // Where the cast happened; the spawned object appears at the caster's
  // own position, or here when the caster is not in the registry.
  Vec3 castPosition{};

  void Initiate(int casterID_, bool isMine_, const SpellData* spellData_);
  void Cast();
  std::vector<Player*> GetNearbyPlayers(float range) const;
  void TeleportPlayer(SpellTeleportType tpType);

 private:
  Player* Caster() const;
};

}  // namespace qm
