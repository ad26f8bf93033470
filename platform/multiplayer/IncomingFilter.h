// What the game checks before the client applies a peer's message: each
// remote call (before any handler runs), each room property write and each
// network creation. A check returns an empty text to let the message
// through, or the reason it is refused; the client then drops it, counts it
// under that reason and logs it once per sender and reason.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/Math.h"
#include "platform/multiplayer/NetValue.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/RoomMember.h"

namespace qm {

class NetworkView;

struct IncomingCall {
  NetworkView& view;
  const RoomMember& sender;
  const std::string& method;
  const NetArgs& args;
  // The group the sender addressed, as the server relayed it (a call the
  // client runs on itself carries its own send's group).
  RpcTarget target;
};

class IncomingFilter {
 public:
  virtual ~IncomingFilter() = default;
  virtual std::string CheckCall(const IncomingCall& call) = 0;
  // After every check passed, just before the handlers run.
  virtual void Accepted(const IncomingCall& call) = 0;
  virtual std::string CheckProperty(std::int32_t setter, const std::string& key, const NetValue& value) = 0;
  virtual std::string CheckCreation(const RoomMember& creator, const std::string& path, Vec3 position, float rotation) = 0;
};

}  // namespace qm
