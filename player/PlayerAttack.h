// The casting component: holds one spell, turns the owner's attack input
// into a cast, replays every cast on the other clients, takes new spells.
#pragma once

#include <optional>
#include <string>

#include "platform/engine/World.h"
#include "spells/SpellContainer.h"

namespace qm {

class Player;

class PlayerAttack : public Component {
 public:
  std::optional<SpellContainer> curSpell;
  bool canAttack = false;
  // A point on the character; its world position is the cast position.
  Ref<GameObject> spellSpawnPos;

  void SetComponents(Player* playerClass) { player_ = playerClass; }
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

  void OnAttackInput();
  void CastSpell(bool isMine, Vec3 spawnPos);
  void GiveSpell(const SpellData* spell);
  void GiveSpell(const std::string& spellName);

 private:
  Vec3 CastPosition() const;
  Player* player_ = nullptr;
  EventToken attackToken_ = 0;
};

}  // namespace qm
