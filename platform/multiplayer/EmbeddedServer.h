// The room server inside the client's process, for when the player hosts or
// no server is configured: the same RoomServerCore, either on loopback UDP
// (served by a thread of its own, so remote players are answered while the
// host's frame is busy) or over a MemoryNetwork (stepped by the caller).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/RoomServerCore.h"
#ifndef __EMSCRIPTEN__
#include "platform/multiplayer/UdpRoomServer.h"
#endif

namespace qm {

class EmbeddedServer {
 public:
#ifndef __EMSCRIPTEN__
  // Loopback UDP; port 0 takes any free port. (A browser has no UDP.)
  static std::unique_ptr<EmbeddedServer> StartUdp(std::uint16_t port = 0, std::string* error = nullptr,
                                                  ServerLogFn log = {});
#endif
  // In-process; call Step() each frame. No relay tick by default: in one
  // process there are no datagrams to save.
  static std::unique_ptr<EmbeddedServer> StartMemory(MemoryNetwork& network, ServerLogFn log = {},
                                                     double relayTick = 0);
  ~EmbeddedServer();

  // Makes client transports that reach this server.
  NetClient::Connector Connector() const;
  std::uint16_t Port() const { return port_; }
  void Step(double now);
  std::size_t PeerCount() const;

 private:
  EmbeddedServer() = default;
#ifndef __EMSCRIPTEN__
  std::unique_ptr<UdpRoomServer> udp_;
  std::thread thread_;
#endif
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peers_{0};
  std::uint16_t port_ = 0;
  MemoryNetwork* network_ = nullptr;
  std::unique_ptr<MemoryTransport> memory_;
  std::unique_ptr<RoomServerCore> core_;
};

}  // namespace qm
