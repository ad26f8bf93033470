// The link between clients and the room server, the same on both sides: a
// server transport has many peers, a client transport one (the server, peer
// 0). Channel 0 is reliable and ordered, channel 1 unreliable and sequenced
// (a late datagram older than one already delivered is dropped).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qm {

using PeerId = std::uint32_t;
inline constexpr PeerId kServerPeer = 0;

enum class Channel : std::uint8_t { Reliable = 0, Unreliable = 1 };

struct TransportEvent {
  enum class Kind { Connected, Disconnected, Received };
  Kind kind = Kind::Received;
  PeerId peer = 0;
  Channel channel = Channel::Reliable;
  std::vector<std::uint8_t> data;
};

struct TransportStats {
  // Messages handed over and taken out, and their bytes.
  std::uint64_t packetsSent = 0, packetsReceived = 0;
  std::uint64_t bytesSent = 0, bytesReceived = 0;
  // The datagrams on the wire and their bytes (the transport's own headers
  // included, IP and UDP not); zero where there is no wire.
  std::uint64_t datagramsSent = 0, datagramsReceived = 0;
  std::uint64_t datagramBytesSent = 0, datagramBytesReceived = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Appends what arrived since the last call; waits up to waitMs for the
  // first event where the transport can block.
  virtual void Poll(std::vector<TransportEvent>& out, int waitMs = 0) = 0;
  virtual void Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) = 0;
  // Hands queued datagrams to the network now.
  virtual void Flush() {}
  // Closes the link; the other side is told. No event for this side.
  virtual void Disconnect(PeerId peer) = 0;
  virtual TransportStats Stats() const = 0;
  // A client link of the same kind to another server of the service, for
  // a Redirect: `host` empty is the host this link dialled; `webPort` is
  // the port of links over WebSocket. Nothing where the kind cannot.
  virtual std::unique_ptr<Transport> Redial(const std::string& host, std::uint16_t port, std::uint16_t webPort) {
    (void)host, (void)port, (void)webPort;
    return nullptr;
  }
};

}  // namespace qm
