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
  // what the cast may lead to: a projectile one hit, for as long as it can
  // fly (plus the delay a lossy link adds); a self-cast one hit and one
  // stun per other character and one teleport of the caster, within
  // kSelfCastReach seconds (they are sent with the cast). A peer's "Hit",
  // "Stun" and "Teleport" are taken only while such a cast is open, and a
  // projectile's hit only on a victim this client has within the way the
  // projectile can have flown from the cast position (plus kReachMargin
  // for copies that trail their owners). Each use closes its part.
  static constexpr float kProjectileReach = 10.0f;
  static constexpr float kSelfCastReach = 1.0f;
  static constexpr float kReachMargin = 8.0f;
  // Opens a cast's effects on this client (every run of CastSpell does).
  void NoteCast(const SpellData* spell, Vec3 at);
  // `victimAt`: where this client has the victim; none skips the reach
  // (a dead victim is parked away from play).
  bool MayHit(const SpellData* spell, std::int32_t victimId, std::optional<Vec3> victimAt) const;
  void NoteHit(const SpellData* spell, std::int32_t victimId);
  bool MayStun(float duration, std::int32_t victimId) const;
  void NoteStun(float duration, std::int32_t victimId);
  bool MayTeleport() const;
  void NoteTeleport();

 private:
  struct OpenCast {
    const SpellData* spell = nullptr;
    float at = 0;
    Vec3 from;  // the cast position
    bool hitUsed = false, teleportUsed = false;  // projectile hit; self-cast teleport
    std::vector<std::int32_t> struck, stunned;   // self-cast: player ids
  };
  Vec3 CastPosition() const;
  void RemoteCastSpell(bool isMine, Vec3 spawnPos);
  std::string CheckCastSpell(bool isMine, Vec3 spawnPos) const;
  std::string CheckGiveSpell(const std::string& spellName) const;
  const OpenCast* FindCast(const SpellData* spell, std::int32_t victimId, bool stun) const;
  bool InReach(const OpenCast& c, std::optional<Vec3> victimAt) const;
  Player* player_ = nullptr;
  EventToken attackToken_ = 0;
  std::vector<OpenCast> casts_;  // oldest first, within kProjectileReach
};

}  // namespace qm
