// The match registry: one record per player in ascending actor number,
// whose index is the player id. The master creates one character per
// record, hands it to its player, binds it everywhere and places it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/World.h"
#include "player/PlayerRoster.h"

namespace qm {

class NetworkView;
class Player;
struct RoomMember;

class PlayerManager : public PlayerRoster {
 public:
  static inline InstSlot<PlayerManager> inst;

  std::string playerTemplateLocation = "Characters/Wizard";
  Ref<NetworkView> netView;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

  void InitiatePlayers();
  void HostSpawnPlayers();
  void SetPlayerObjectData(std::int32_t id, std::int32_t viewId);
  void AllPlayersSpawned();
  // The master's part when the creator of the characters has left: a new
  // character for each remaining player whose character went with it, at
  // its last place, bound to the same record (and player id) by
  // "SetPlayerObjectData"; its owner then restores hearts and spell.
  void HostRecreatePlayers();
  // A member's link is lost and its seat is kept until seatEndsAt (the
  // world's TimeExact clock): its character stands where it was, faded,
  // and its panel counts the seconds down. Its owner decides what the
  // hits on it did once it is back. Driven by the client's notices.
  void MemberInactive(std::int32_t actor, double seatEndsAt);
  void MemberResumed(std::int32_t actor);
  // Records of members still in the room whose character is gone.
  std::vector<NetworkPlayer*> PlayersWithoutCharacter() const;
  // How long the others wait for the new master's characters before they
  // give the match up as today (back to the lobby).
  float recreateWait = 3;

  void RemovePlayer(const RoomMember& player);
  void quitgame();

 private:
  void DestroyCharacters();
  void Remember(NetworkPlayer& rec, const Player& p) const;
  void GiveUpWithoutCharacters();
  std::string CheckInitiatePlayers() const;
  std::string CheckSetPlayerObjectData(std::int32_t id, std::int32_t viewId) const;
  std::string CheckAllPlayersSpawned() const;
  static bool Controls(const Player* p);
  EventToken leftToken_ = 0, leavingToken_ = 0, inactiveToken_ = 0, resumedToken_ = 0;
  TimerId giveUpTimer_ = 0;
};

}  // namespace qm
