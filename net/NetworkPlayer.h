// One slot of the match registry: the player id, the character, the room
// member. The registry owns these records; a record owns neither the
// character nor the member.
#pragma once

#include <cstdint>

#include "platform/engine/Math.h"
#include "platform/engine/Ref.h"
#include "platform/multiplayer/RoomMember.h"

namespace qm {

class Player;  // player/Player.h
struct SpellData;

// What a character was when last seen on this client, kept in its record
// so that a character re-created after its creator left carries on from it.
struct CharacterSnapshot {
  bool valid = false;  // a character was bound to this record once
  Vec3 position{};
  std::int32_t hearts = 0;
  bool dead = false;
  float respawnTime = 0;  // this client's clock; meaningful on the owner only
  const SpellData* spell = nullptr;
  float lastCastTime = 0;
};

struct NetworkPlayer {
  std::int32_t networkID = 0;  // the player id: this record's index in the registry
  // Empty until the character's "SetPlayerObjectData" arrives; reads as
  // none again once the character is removed.
  Ref<Player> player;
  // A copy of the member's record as the registry was built; its actor
  // number is the lasting identity.
  RoomMember netPlayer;
  // The character's kill count, kept here so that a player who has left
  // (and whose character is gone) still counts for the win and can win.
  std::int32_t score = 0;
  CharacterSnapshot last;
  // The member's link is lost and the room keeps its seat until
  // seatEndsAt (the world's TimeExact clock); its character stays.
  bool inactive = false;
  double seatEndsAt = 0;
};

}  // namespace qm
