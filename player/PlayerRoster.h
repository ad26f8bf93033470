// The match's players as the character and its casts see them: one record
// per player id, the local player's, the looks, and the two notices
// they listen to.
// The match registry (match/PlayerManager) is the one roster; it builds
// and fills the records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/NetworkPlayer.h"
#include "platform/engine/World.h"
#include "platform/render/AnimatorController.h"

namespace qm {

// A kill credit as every client applies it (the kill feed shows it).
struct KillCredit {
  std::int32_t killer = -1, victim = -1;  // player ids
};

class PlayerRoster : public Component {
 public:
  static inline InstSlot<PlayerRoster> inst;

  // Characters name their record by player id, never by address: a
  // rebuilt registry leaves no character pointing into freed records.
  std::vector<std::unique_ptr<NetworkPlayer>> players;
  Event<std::int32_t> onPlayerInitialized;
  Event<KillCredit> onKillCredited;
  NetworkPlayer* myplayer = nullptr;
  // One look (animation set) per player id.
  std::vector<std::shared_ptr<const AnimatorController>> playerAnimators;

  NetworkPlayer* GetPlayer(std::int32_t id) const;
  NetworkPlayer* GetPlayer(const GameObject* playerObject) const;
  std::vector<NetworkPlayer*> GetOtherPlayers(std::int32_t excludingID) const;
  std::shared_ptr<const AnimatorController> GetAnimatorController(std::int32_t playerID) const;
};

}  // namespace qm
