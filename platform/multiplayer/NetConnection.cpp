/*
 * Keeps a single transport to the server alive, from dialling through handshake, redirect and loss
 * to the next try. Want stores the connector, Open dials, and Poll then sends the handshake and
 * decodes what arrives. The caller reads those messages and reports back through Welcomed,
 * RefusedBy or Redirect. When Poll returns true the caller has to call Lost, which moves the phase
 * to Down and sets the time that RetryDue waits for. The wish to be online, the refusal and the
 * back-off outlive each transport, so they decide what happens after a loss.
 */
#include "platform/multiplayer/NetConnection.h"

#include <algorithm>
#include <cstdio>

namespace qm {

NetConnection::NetConnection(World& world, NetClientOptions options) : world_(world), options_(options) {
  backoff_ = options_.reconnectFirstDelay;
}

NetConnection::~NetConnection() {
  if (transport_ && linkUp_) {
    transport_->Disconnect(kServerPeer);
    transport_->Flush();
  }
}

// Clears a lasting refusal and the grown back-off, so a fresh request is not held back by how the
// last one ended. A transport already open stays untouched until Open replaces it.
void NetConnection::Want(Connector connector, std::string gameVersion) {
  connector_ = std::move(connector);
  gameVersion_ = std::move(gameVersion);
  wanted_ = true;
  refusedForGood_ = false;
  backoff_ = options_.reconnectFirstDelay;
}

bool NetConnection::Open() {
  phase_ = Phase::Connecting;
  linkUp_ = false;
  redirecting_ = false;
  refusal_.clear();
  transport_ = connector_();
  return transport_ != nullptr;
}

void NetConnection::Close(std::vector<Bytes> last) {
  wanted_ = false;
  redirecting_ = false;
  if (transport_) {
    if (linkUp_) {
      for (auto& p : last) transport_->Send(kServerPeer, Channel::Reliable, p);
      transport_->Disconnect(kServerPeer);
      transport_->Flush();
    }
    transport_.reset();
  }
  linkUp_ = false;
  phase_ = Phase::Down;
}

// The phase must be Down as well as the transport gone: Poll drops the transport first, and only
// Lost sets the phase and a new retryAt_.
bool NetConnection::RetryDue() const {
  return !transport_ && wanted_ && !refusedForGood_ && phase_ == Phase::Down && options_.reconnect &&
         world_.TimeExact() >= retryAt_;
}

bool NetConnection::Poll(std::vector<Message>& out) {
  if (!transport_) return false;
  events_.clear();
  transport_->Poll(events_);
  for (auto& ev : events_) {
    if (ev.kind == TransportEvent::Kind::Connected) {
      linkUp_ = true;
      // The handshake leaves before anything else of this link.
      PacketWriter hello;
      hello.Add(msg::Hello{gameVersion_, displayName_});
      // After a redirect the request rides with the handshake: one round trip.
      if (redirecting_ && !request_.empty()) hello.AddEncoded(request_);
      for (auto& p : hello.Take()) transport_->Send(kServerPeer, Channel::Reliable, p);
      transport_->Flush();
      continue;
    }
    if (ev.kind == TransportEvent::Kind::Disconnected) {
      // Events after the loss in the same batch are skipped; the phase stays as it was, because
      // Lost still reads it to name the cause.
      transport_.reset();
      return true;
    }
    const std::size_t before = out.size();
    const PacketError err = DecodePacket(ev.data, out);
    if (err == PacketError::None) continue;
    // Drops whatever the failed decode appended, so the caller never handles part of a packet,
    // while messages of earlier packets stay.
    out.resize(before);
    if (err == PacketError::Version) {
      // A server of another version says why it turns us away in a form
      // every version reads; failing that, what to do about it is the one
      // thing worth telling the player.
      if (std::optional<msg::Refused> r = DecodeRefusal(ev.data)) {
        out.push_back(std::move(*r));
        continue;
      }
      if (!refusedForGood_)
        world_.GetLog().Error("The server speaks protocol version " + std::to_string(ev.data[0]) + ", this game " +
                              std::to_string(kProtocolVersion) + "; one of them needs an update.");
      refusal_ = "protocol version differs: update the game";
      refusedForGood_ = true;
      continue;
    }
    world_.GetLog().Error("A packet from the server was malformed; it is dropped.");
  }
  return false;
}

void NetConnection::Send(std::vector<Bytes> reliable, std::vector<Bytes> unreliable) {
  if (!LinkUp()) return;
  for (auto& p : reliable) transport_->Send(kServerPeer, Channel::Reliable, p);
  for (auto& p : unreliable) transport_->Send(kServerPeer, Channel::Unreliable, p);
  transport_->Flush();
}

bool NetConnection::Redirect(const std::string& host, std::uint16_t port, std::uint16_t webPort,
                             std::vector<Bytes> leaving, const Message& request) {
  // The new transport is made before the old one is touched, so returning false leaves the working
  // link as it was.
  std::unique_ptr<Transport> next = transport_ ? transport_->Redial(host, port, webPort) : nullptr;
  if (!next) return false;
  if (linkUp_) {
    for (auto& p : leaving) transport_->Send(kServerPeer, Channel::Reliable, p);
    transport_->Disconnect(kServerPeer);
    transport_->Flush();
  }
  transport_ = std::move(next);
  linkUp_ = false;
  redirecting_ = true;
  request_.clear();
  // Encoded now but sent later: the new link can carry nothing until its Connected event reaches
  // Poll.
  EncodeMessage(request_, request);
  return true;
}

void NetConnection::Welcomed(const std::string& userId) {
  redirecting_ = false;
  userId_ = userId;
  phase_ = Phase::Up;
  backoff_ = options_.reconnectFirstDelay;
  linkLost_ = false;
}

// Leaves the link open and only notes the reason, which Lost later reports in place of its own
// message. Other codes than these two still allow retries.
void NetConnection::RefusedBy(FailCode code, const std::string& message) {
  refusal_ = message;
  refusedForGood_ = code == FailCode::ProtocolMismatch || code == FailCode::VersionMismatch;
  world_.GetLog().Error("The server refused the connection: " + message);
}

NetDisconnect NetConnection::Lost(const std::string& message) {
  // Read before the phase is reset below. During a redirect the phase is still Up, so losing the
  // new link counts as ConnectionLost, not ConnectFailed.
  const bool everConnected = phase_ == Phase::Up;
  redirecting_ = false;
  transport_.reset();
  linkUp_ = false;
  phase_ = Phase::Down;
  NetDisconnect d;
  d.cause = !refusal_.empty() ? DisconnectCause::Refused
            : everConnected   ? DisconnectCause::ConnectionLost
                              : DisconnectCause::ConnectFailed;
  d.message = refusal_.empty() ? message : refusal_;
  d.willReconnect = wanted_ && options_.reconnect && !refusedForGood_;
  // Failed retries do not overwrite this record, so the original loss stays readable until
  // Welcomed clears it.
  if (d.cause == DisconnectCause::ConnectionLost) {
    linkLost_ = true;
    lastLoss_ = d;
  }
  if (d.willReconnect) {
    retryAt_ = world_.TimeExact() + backoff_;
    char delay[32];
    std::snprintf(delay, sizeof delay, "%g", backoff_);
    world_.GetLog().Info("Connection lost (" + d.message + "); retrying in " + delay + " s.");
    // Doubled after use: with the default options the waits are 0.5, 1, 2, 4, 8 and then 8 seconds
    // again, until Welcomed or Want resets them.
    backoff_ = std::min(backoff_ * 2, options_.reconnectMaxDelay);
  } else {
    world_.GetLog().Info("Connection lost (" + d.message + ").");
  }
  return d;
}

}  // namespace qm
