// The client's link to the room server: one transport at a time, made
// afresh by the connector for every try, the handshake that opens it, and
// new tries with back-off after a loss while the client wants to be online.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/World.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/RoomMember.h"
#include "platform/multiplayer/Transport.h"

namespace qm {

struct NetClientOptions {
  bool reconnect = true;
  float reconnectFirstDelay = 0.5f;  // seconds; doubles per failed try
  float reconnectMaxDelay = 8.0f;
};

class NetConnection {
 public:
  using Connector = std::function<std::unique_ptr<Transport>()>;
  // Up: the server has welcomed this link.
  enum class Phase { Down, Connecting, Up };

  NetConnection(World& world, NetClientOptions options);
  ~NetConnection();
  NetConnection(const NetConnection&) = delete;
  NetConnection& operator=(const NetConnection&) = delete;

  // Remembers how to reach the server; Open makes the first try.
  void Want(Connector connector, std::string gameVersion);
  bool HasConnector() const { return static_cast<bool>(connector_); }
  // A fresh transport; false when the connector made none.
  bool Open();
  // The client no longer wants the link: sends `last`, then closes it.
  void Close(std::vector<Bytes> last);
  // A loss is due for a new try.
  bool RetryDue() const;

  // Appends the messages that arrived; true when the link was lost (what
  // arrived before the loss is appended all the same).
  bool Poll(std::vector<Message>& out);
  void Send(std::vector<Bytes> reliable, std::vector<Bytes> unreliable);
  bool LinkUp() const { return transport_ && linkUp_; }

  void Welcomed(const std::string& userId);
  // A Redirect: a link of the same kind to the room's server replaces this
  // one, the phase stays Up (the game was connected all along), and
  // `request` leaves with the new link's Hello. False, the old link kept,
  // when this kind of link cannot go there.
  bool Redirect(const std::string& host, std::uint16_t port, std::uint16_t webPort, std::vector<Bytes> leaving,
                const Message& request);
  // On a link opened for a redirect, before its Welcome.
  bool Redirecting() const { return redirecting_; }
  void RefusedBy(FailCode code, const std::string& message);
  // The record of a lost link or a failed try; schedules the next try.
  NetDisconnect Lost(const std::string& message);

  Phase GetPhase() const { return phase_; }
  bool Wanted() const { return wanted_; }
  const std::string& GameVersion() const { return gameVersion_; }
  const std::string& UserId() const { return userId_; }
  const std::string& DisplayName() const { return displayName_; }
  void SetDisplayName(std::string name) { displayName_ = std::move(name); }
  TransportStats Stats() const { return transport_ ? transport_->Stats() : TransportStats{}; }
  const NetDisconnect* LinkLost() const { return linkLost_ ? &lastLoss_ : nullptr; }

 private:
  World& world_;
  NetClientOptions options_;
  Connector connector_;
  std::unique_ptr<Transport> transport_;
  Phase phase_ = Phase::Down;
  bool wanted_ = false, linkUp_ = false;
  double retryAt_ = 0;
  float backoff_ = 0;
  std::string refusal_;
  bool refusedForGood_ = false;
  std::string gameVersion_, displayName_ = "Player", userId_;
  std::vector<TransportEvent> events_;
  bool linkLost_ = false;
  NetDisconnect lastLoss_;
  bool redirecting_ = false;
  Bytes request_;  // encoded; sent with the redirected link's Hello
};

}  // namespace qm
