// A native client's link to the room server's web port over WebSocket,
// through civetweb's client (libcivetweb): what a browser player speaks,
// for bots, tests and the load generator. The single peer is kServerPeer.
// Messages ride in WebSocketFrame records; each Flush sends one binary
// message. Connecting and writing run on threads of their own, so neither
// a slow handshake nor a full socket holds up the caller's frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/multiplayer/Transport.h"

namespace qm {

class WebSocketClientTransport : public Transport {
 public:
  // Starts connecting to ws://host:port/path; Poll reports Connected, or
  // Disconnected when it cannot.
  static std::unique_ptr<WebSocketClientTransport> Connect(const std::string& host, std::uint16_t port,
                                                           const std::string& path = "/ws", std::string origin = "");
  ~WebSocketClientTransport() override;

  void Poll(std::vector<TransportEvent>& out, int waitMs = 0) override;
  void Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) override;
  void Flush() override;
  void Disconnect(PeerId peer) override;
  TransportStats Stats() const override;

  // Why the link could not be made or was lost (empty while all is well).
  std::string Error() const;

  struct Shared;

 private:
  WebSocketClientTransport() = default;
  std::shared_ptr<Shared> shared_;
  std::vector<std::uint8_t> pending_;
  std::uint64_t packetsSent_ = 0, bytesSent_ = 0;
};

// "ws://HOST:PORT[/PATH]" → parts (path defaults to "/ws"); false for
// anything else, wss:// included (this client speaks no TLS).
bool ParseWebSocketUrl(const std::string& url, std::string& host, std::uint16_t& port, std::string& path);

}  // namespace qm
