// The room server on UDP: RoomServerCore behind an EnetTransport. Run()
// serves until asked to stop; Step() serves once, for callers with their
// own loop. The program quillmarch-server, the embedded default and the
// benchmarks all use it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/multiplayer/EnetTransport.h"
#include "platform/multiplayer/RoomServerCore.h"

namespace qm {

struct UdpServerOptions {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 27960;  // 0: any free port
  ServerLimits limits;
  ServerLogFn log;
};

class UdpRoomServer {
 public:
  static std::unique_ptr<UdpRoomServer> Start(UdpServerOptions options, std::string* error = nullptr);
  ~UdpRoomServer();

  std::uint16_t Port() const { return transport_->Port(); }
  const std::string& Bind() const { return bind_; }
  RoomServerCore& Core() { return *core_; }
  TransportStats Stats() const { return transport_->Stats(); }

  // Waits up to waitMs for traffic, then handles it.
  void Step(int waitMs);
  // Serves until `stop` turns true; `every` runs about once per `period` seconds.
  void Run(const std::atomic<bool>& stop, double period = 0, const std::function<void()>& every = {});
  void Shutdown();

 private:
  UdpRoomServer() = default;
  std::string bind_;
  std::unique_ptr<EnetTransport> transport_;
  std::unique_ptr<RoomServerCore> core_;
};

// Seconds on the steady clock.
double SteadySeconds();

}  // namespace qm
