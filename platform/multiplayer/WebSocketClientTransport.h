// A native client's link to the room server's web port over WebSocket: what
// a browser player speaks, for bots, tests and the load generator. The
// single peer is kServerPeer. Messages ride in WebSocketFrame records; each
// Flush sends one binary message.
//
// No threads: a non-blocking socket that Poll drives through connecting,
// the handshake and reading, and Flush writes; what the kernel will not
// take yet waits here and goes out at the next Poll or Flush, so neither a
// slow handshake nor a full socket holds up the caller's frame. (A host
// name, unlike an address, is looked up when Connect is called.)
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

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
  std::unique_ptr<Transport> Redial(const std::string& host, std::uint16_t port, std::uint16_t webPort) override;

  // Why the link could not be made or was lost (empty while all is well).
  std::string Error() const { return error_; }

 private:
  enum class State { Connecting, Handshaking, Open, Closed };
  WebSocketClientTransport() = default;
  void Step(double now);
  void ReadHandshake();
  void ReadFrames();
  void WriteOut();
  void Queue(int opcode, const std::uint8_t* payload, std::size_t n);
  void End(std::string why);

  std::string host_, path_, origin_, key_;
  std::uint16_t port_ = 0;
  int fd_ = -1;
  State state_ = State::Connecting;
  double deadline_ = 0;
  bool told_ = false;  // Disconnected reported, or asked for
  std::string error_;
  std::vector<TransportEvent> events_;
  std::vector<std::uint8_t> in_, out_, partial_, pending_;
  std::size_t outAt_ = 0, requestEnd_ = 0;
  bool linked_ = false;  // the handshake was answered
  bool inMessage_ = false;
  std::mt19937 rng_{std::random_device{}()};
  std::uint64_t packetsSent_ = 0, bytesSent_ = 0, messagesSent_ = 0, messageBytesSent_ = 0;
  std::uint64_t packetsReceived_ = 0, bytesReceived_ = 0, messagesReceived_ = 0, messageBytesReceived_ = 0;
};

// "ws://HOST:PORT[/PATH]" → parts (path defaults to "/ws"); false for
// anything else, wss:// included (this client speaks no TLS).
bool ParseWebSocketUrl(const std::string& url, std::string& host, std::uint16_t& port, std::string& path);

}  // namespace qm
