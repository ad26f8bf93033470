// The records the client hands the game about its room and its failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/multiplayer/Protocol.h"

namespace qm {

// One player in the room, as the server describes it.
struct RoomMember {
  std::int32_t actorNumber = 0;  // unique within the room, never reused there
  std::string name;              // display name
  bool isLocal = false;
  std::string userId;            // given by the server, unique on it
  // Its link is lost and the server keeps its seat (actor number, views,
  // objects) until seatEndsAt, in the client's World::TimeExact seconds.
  bool inactive = false;
  double seatEndsAt = 0;
};

// What a client needs to take its seat back after its link or its process
// was lost: the room, its actor number there and the server's secret for
// that seat. One line of text for the stored settings (Encode/Decode).
struct SeatTicket {
  std::string room;
  std::int32_t actor = 0;
  std::string token;
  std::string Encode() const;
  // None for a line that is no ticket.
  static std::optional<SeatTicket> Decode(std::string_view line);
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
  // The server keeps this client's seat: once the link is back the client
  // takes it again (onResumed) or hears it is gone (onResumeFailed).
  bool seatKept = false;
};

}  // namespace qm
