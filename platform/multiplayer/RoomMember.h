// The records the client hands the game about its room and its failures.
#pragma once

#include <cstdint>
#include <string>

#include "platform/multiplayer/Protocol.h"

namespace qm {

// One player in the room, as the server describes it.
struct RoomMember {
  std::int32_t actorNumber = 0;  // unique within the room, never reused there
  std::string name;              // display name
  bool isLocal = false;
  std::string userId;            // given by the server, unique on it
};

// A create, join or connection that did not succeed.
struct NetFailure {
  FailCode code = FailCode::None;
  std::string message;
};

enum class DisconnectCause { ClientRequest, ConnectFailed, ConnectionLost, Refused };

struct NetDisconnect {
  DisconnectCause cause = DisconnectCause::ConnectionLost;
  std::string message;
  bool willReconnect = false;
};

}  // namespace qm
