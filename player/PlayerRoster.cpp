/*
 * Searches the player records one by one, by id, by character object or by exclusion. The records
 * stay owned by the roster, so callers get borrowed pointers.
 */
#include "player/PlayerRoster.h"

#include "player/Player.h"

namespace qm {

NetworkPlayer* PlayerRoster::GetPlayer(std::int32_t id) const {
  for (auto& rec : players)
    if (rec->networkID == id) return rec.get();
  return nullptr;
}

NetworkPlayer* PlayerRoster::GetPlayer(const GameObject* playerObject) const {
  if (!playerObject) return nullptr;
  for (auto& rec : players) {
    // A record may have no live character, so the reference is resolved before its object is
    // compared.
    Player* p = rec->player.Get();
    if (p && &p->gameObject() == playerObject) return rec.get();
  }
  return nullptr;
}

std::vector<NetworkPlayer*> PlayerRoster::GetOtherPlayers(std::int32_t excludingID) const {
  std::vector<NetworkPlayer*> out;
  // Records without a live character are left out, so callers such as SpellSelf::TeleportPlayer
  // can dereference the player unchecked.
  for (auto& rec : players)
    if (rec->networkID != excludingID && rec->player) out.push_back(rec.get());
  return out;
}

std::shared_ptr<const AnimatorController> PlayerRoster::GetAnimatorController(std::int32_t playerID) const {
  if (playerID < 0 || static_cast<std::size_t>(playerID) >= playerAnimators.size()) return {};
  return playerAnimators[static_cast<std::size_t>(playerID)];
}

}  // namespace qm
