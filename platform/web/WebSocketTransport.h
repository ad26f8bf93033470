// The browser client's link to the room server: one WebSocket, the server
// as peer 0. Everything sent between two flushes leaves as one binary
// message of WebSocketFrame records; over TCP the unreliable channel is
// simply reliable. The browser's callbacks run between frames (no threads)
// and only queue events for the next Poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/multiplayer/Transport.h"

namespace qm {

class WebSocketTransport : public Transport {
 public:
  // Starts connecting to `url` (ws:// or wss://); Poll reports Connected or
  // Disconnected. Nothing when the browser refuses the address at once,
  // with the reason in `error`.
  static std::unique_ptr<WebSocketTransport> Connect(const std::string& url, std::string* error = nullptr);
  ~WebSocketTransport() override;

  void Poll(std::vector<TransportEvent>& out, int waitMs = 0) override;
  void Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) override;
  void Flush() override;
  void Disconnect(PeerId peer) override;
  TransportStats Stats() const override;
  // The same scheme and path at host:webPort (host empty: this link's).
  std::unique_ptr<Transport> Redial(const std::string& host, std::uint16_t port, std::uint16_t webPort) override;

  // Ends every open link as if the network had (the client's reconnect
  // then runs as after any loss).
  static void DropAll(const std::string& why);

  // Why the link closed, once it has ("" while open or connecting).
  const std::string& CloseReason() const { return closeReason_; }

  // Browser callbacks (by the transport's serial number, which outlives it).
  void OnOpen();
  void OnMessage(const std::uint8_t* data, std::uint32_t size, bool isText);
  void OnClose(unsigned short code, const char* reason);

 private:
  WebSocketTransport() = default;
  void Lost(std::string why);
  void SendMessage();

  std::string url_;
  int socket_ = 0;
  int serial_ = 0;
  bool open_ = false, gone_ = false;
  std::vector<TransportEvent> events_;
  std::size_t queuedBytes_ = 0;  // in events_, not yet polled
  std::vector<std::uint8_t> outgoing_;  // records since the last flush
  std::string closeReason_;
  TransportStats stats_;
};

}  // namespace qm
