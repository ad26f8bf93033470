// The casting component: holds one spell, turns the owner's attack input
// into a cast, replays every cast on the other clients, takes new spells.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

  // Hits follow casts. Every cast this client ran for the character opens
  // what it may lead to: a projectile one hit (the last kOpenProjectiles
  // casts stay open, more than can fly at once); a self-cast one hit and
  // one stun per other character and one teleport of the caster, until
  // the caster's next cast (they leave with the cast). A peer's "Hit",
  // "Stun" and "Teleport" are taken only while such a cast is open, and
  // each use closes its part. The rule reads nothing but the order of the
  // calls, which the server hands every receiver alike: all clients decide
  // the same.
  static constexpr std::size_t kOpenProjectiles = 16;
  // Opens a cast's effects on this client (every run of CastSpell does).
  void NoteCast(const SpellData* spell);
  bool MayHit(const SpellData* spell, std::int32_t victimId) const;
  void NoteHit(const SpellData* spell, std::int32_t victimId);
  bool MayStun(float duration, std::int32_t victimId) const;
  void NoteStun(float duration, std::int32_t victimId);
  bool MayTeleport() const;
  void NoteTeleport();

 private:
  struct OpenCast {
    const SpellData* spell = nullptr;
    bool hitUsed = false, teleportUsed = false;  // projectile hit; self-cast teleport
    std::vector<std::int32_t> struck, stunned;   // self-cast: player ids
  };
  Vec3 CastPosition() const;
  void RemoteCastSpell(bool isMine, Vec3 spawnPos);
  std::string CheckCastSpell(bool isMine, Vec3 spawnPos) const;
  std::string CheckGiveSpell(const std::string& spellName) const;
  OpenCast* FindCast(const SpellData* spell, std::int32_t victimId, bool stun);
  Player* player_ = nullptr;
  EventToken attackToken_ = 0;
  std::vector<OpenCast> casts_;  // projectiles, oldest first
  std::optional<OpenCast> self_;  // the last cast, when it was a self-cast
};

}  // namespace qm
