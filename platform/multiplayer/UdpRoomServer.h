// The room server on UDP: RoomServerCore behind an EnetTransport, and
// optionally behind a second transport too (the web port's WebSocket
// players), the two joined by a MultiTransport so their peers share rooms.
// Run() serves until asked to stop; Step() serves once, for callers with
// their own loop. The program quillmarch-server, the embedded default and
// the benchmarks all use it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/multiplayer/EnetTransport.h"
#include "platform/multiplayer/MultiTransport.h"
#include "platform/multiplayer/RoomServerCore.h"

namespace qm {

struct UdpServerOptions {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 27960;  // 0: any free port
  ServerLimits limits;
  ServerLogFn log;
  // Where browsers reach this server (http(s)://HOST:PORT), told to every
  // room (RoomServerCore::SetPublicUrl); empty: not told.
  std::string publicUrl;
};

class UdpRoomServer {
 public:
  // `extra`: a second transport whose peers join the same rooms; its
  // arrivals must make `extraWakeFd` readable, which ends the UDP wait.
  static std::unique_ptr<UdpRoomServer> Start(UdpServerOptions options, std::string* error = nullptr,
                                              std::unique_ptr<Transport> extra = nullptr, int extraWakeFd = -1);
  ~UdpRoomServer();

  std::uint16_t Port() const { return transport_->Port(); }
  const std::string& Bind() const { return bind_; }
  RoomServerCore& Core() { return *core_; }
  // Both transports together.
  TransportStats Stats() const { return multi_ ? multi_->Stats() : transport_->Stats(); }
  TransportStats UdpStats() const { return transport_->Stats(); }
  Transport* Extra() const { return extra_.get(); }

  // Waits up to waitMs for traffic, then handles it.
  void Step(int waitMs);
  // Serves until `stop` turns true; `every` runs about once per `period` seconds.
  void Run(const std::atomic<bool>& stop, double period = 0, const std::function<void()>& every = {});
  void Shutdown();

 private:
  UdpRoomServer() = default;
  std::string bind_;
  std::unique_ptr<EnetTransport> transport_;
  std::unique_ptr<Transport> extra_;
  std::unique_ptr<MultiTransport> multi_;
  std::unique_ptr<RoomServerCore> core_;
};

// Seconds on the steady clock.
double SteadySeconds();

}  // namespace qm
