// The casting component: holds one spell, turns the owner's attack input
// into a cast, replays every cast on the other clients, takes new spells.
#pragma once

#include <cstdint>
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
  void LateUpdate() override;

  void OnAttackInput();
  void CastSpell(bool isMine, Vec3 spawnPos);
  // A spell handed out here (a pickup): castable at once, as on its holder.
  void GiveSpell(const SpellData* spell);
  // The holder's own gift, replayed: it changes the spell, not the cooldown.
  void GiveSpell(const std::string& spellName);

  // The timing of a peer's casts and hits is read from the server's relay
  // stamps, the same on every receiver, so every receiver decides alike.
  // The stamps differ from the caster's own clock only by how much longer
  // one call took than another on the caster's one link to the server:
  // jitter and resends, and at worst a cut of the link, whose calls then
  // arrive together when it comes back. A link unanswered for 10 s is given
  // up, so no honest call is later than that relative to an earlier one.
  // (What the tolerance allows a cheat is a time shift, not a rate: casts
  // it held back while silent, at most 10 s worth, after which it casts no
  // faster than the cooldown.)
  static constexpr double kRelayTolerance = 10.0;
  // A self-cast's hits and stuns leave in the frame of the cast, in its
  // packet, and so share its relay stamp; later ones are not its.
  static constexpr double kSelfCastWindow = 1.0;
  // Where a hit's victim may stand, beyond where the spell can reach: its
  // body and how far a character moves (about 7 units a second running,
  // 9 jumping) while the hit travels round the room and a copy catches up.
  // The victim's own client has it exactly, so its margin is the tighter
  // one: a hit its owner takes, every other receiver takes too, and kill
  // credits (which follow the owner's death) never split.
  static constexpr float kReachMargin = 6.0f;
  static constexpr float kCopyReachMargin = 10.0f;
  // A respawn or teleport: the character is there, whatever its copy says
  // yet. (A new life does not make the next cast free on the receivers:
  // the tolerance covers the gap, and a cheat could die and respawn at
  // will.)
  void Placed(Vec3 at);
  // Where this client has the character for a reach: its place (and the
  // last frame's), the place of its last respawn or teleport, and the place
  // it last leapt from (its death's, a teleport's): a copy on the sender's
  // client lags either by a moment.
  std::vector<Vec3> PlacesForReach() const;

  // Hits follow casts. Every cast this client ran for the character opens
  // what it may lead to: a projectile one hit (the last kOpenProjectiles
  // casts stay open, more than can fly at once); a self-cast one hit and
  // one stun per other character and one teleport of the caster, until
  // the caster's next cast (they leave with the cast). A peer's "Hit",
  // "Stun" and "Teleport" are taken only while such a cast is open, and
  // each use closes its part. The rule reads nothing but the order of the
  // calls, which the server hands every receiver alike: all clients decide
  // the same.
  //
  // On top, a peer's hit or stun needs its victim within the cast's reach:
  // from the cast's position, as far as the spell flies (its speed, drop
  // and wave) in the time between the cast's and the hit's relay (or its
  // lifetime), or a self-cast's range, plus the margin above. A self-cast's
  // effects come with it (kSelfCastWindow), a projectile's within its
  // lifetime and the tolerance. (The cast's position itself is only held
  // inside the map: a copy of the caster lags too far behind it on a bad
  // link to say where the caster stood.)
  static constexpr std::size_t kOpenProjectiles = 16;
  // Opens a cast's effects on this client (every run of CastSpell does).
  void NoteCast(const SpellData* spell, Vec3 at, std::optional<double> relayedAt = std::nullopt);
  // `victim` as this client has it; `hitAt` the hit's relay stamp.
  bool MayHit(const SpellData* spell, std::int32_t victimId, const std::vector<Vec3>& victim, bool victimIsMine,
              std::optional<double> hitAt) const;
  void NoteHit(const SpellData* spell, std::int32_t victimId, const std::vector<Vec3>& victim, bool victimIsMine,
               std::optional<double> hitAt);
  bool MayStun(float duration, std::int32_t victimId, const std::vector<Vec3>& victim, bool victimIsMine,
               std::optional<double> stunAt) const;
  void NoteStun(float duration, std::int32_t victimId, const std::vector<Vec3>& victim, bool victimIsMine, std::optional<double> stunAt);
  bool MayTeleport() const;
  void NoteTeleport();

 private:
  struct OpenCast {
    const SpellData* spell = nullptr;
    bool hitUsed = false, teleportUsed = false;  // projectile hit; self-cast teleport
    std::vector<std::int32_t> struck, stunned;   // self-cast: player ids
    Vec3 at;                          // the cast's position
    std::optional<double> relayedAt;  // none: this client's own cast
  };
  bool InReach(const OpenCast& c, const std::vector<Vec3>& victim, bool victimIsMine, std::optional<double> hitAt, float range) const;
  Vec3 CastPosition() const;
  void Hold(const SpellData* spell);
  void Cast(const SpellData& spell, bool isMine, Vec3 spawnPos, std::optional<double> relayedAt);
  const SpellData* HeldNamed(const std::string& spellName) const;
  // A peer's cast names its spell: the one held, or the one held before the
  // last change (cast by its holder before the change reached it).
  void RemoteCastSpell(bool isMine, Vec3 spawnPos, const std::string& spellName);
  std::string CheckCastSpell(bool isMine, Vec3 spawnPos, const std::string& spellName) const;
  std::string CheckGiveSpell(const std::string& spellName) const;
  OpenCast* FindCast(const SpellData* spell, std::int32_t victimId, bool stun, const std::vector<Vec3>& victim, bool victimIsMine,
                     std::optional<double> hitAt);
  Player* player_ = nullptr;
  EventToken attackToken_ = 0;
  std::vector<OpenCast> casts_;  // projectiles, oldest first
  std::optional<OpenCast> self_;  // the last cast, when it was a self-cast
  // The relay stamp before which a peer's next cast is early (the
  // cooldown of the last cast's spell after it), none when castable now.
  std::optional<double> nextCastAt_;
  std::optional<Vec3> placedAt_;  // the last respawn or teleport
  // The place before the last leap, other than out of the parking place,
  // and the place at the end of the last frame.
  std::optional<Vec3> leftAt_, lastPlace_;
  bool leaping_ = false;
  // The spell held before the last change and its own cooldown's end, until
  // the caster casts the new one.
  struct Before {
    const SpellData* spell = nullptr;
    std::optional<double> nextAt;
  };
  std::optional<Before> before_;
};

}  // namespace qm
