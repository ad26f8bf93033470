/*
 * Runs a room server inside this process in one of two modes, chosen by the start function.
 * StartUdp gives the server a thread that steps it until the destructor sets stop_; StartMemory
 * builds a core that advances when the caller calls Step. The other methods tell the modes apart
 * by whether network_ or core_ is set.
 */
#include "platform/multiplayer/EmbeddedServer.h"

namespace qm {

#ifndef __EMSCRIPTEN__
std::unique_ptr<EmbeddedServer> EmbeddedServer::StartUdp(std::uint16_t port, std::string* error, ServerLogFn log) {
  UdpServerOptions o;
  o.bind = "127.0.0.1";
  o.port = port;
  o.log = std::move(log);
  auto udp = UdpRoomServer::Start(o, error);
  if (!udp) return nullptr;
  auto s = std::unique_ptr<EmbeddedServer>(new EmbeddedServer());
  // Read back from the server, since a requested port of 0 stands for whichever one it got.
  s->port_ = udp->Port();
  s->udp_ = std::move(udp);
  EmbeddedServer* raw = s.get();
  s->thread_ = std::thread([raw] {
    while (!raw->stop_.load()) {
      raw->udp_->Step(2);
      // Published through an atomic, so PeerCount need not touch udp_ while this thread is using
      // it.
      raw->peers_.store(raw->udp_->Core().PeerCount());
    }
    raw->udp_->Shutdown();
  });
  return s;
}
#endif

std::unique_ptr<EmbeddedServer> EmbeddedServer::StartMemory(MemoryNetwork& network, ServerLogFn log,
                                                           double relayTick) {
  auto s = std::unique_ptr<EmbeddedServer>(new EmbeddedServer());
  s->network_ = &network;
  s->memory_ = network.Listen();
  ServerLimits limits;
  limits.flushInterval = relayTick;
  s->core_ = std::make_unique<RoomServerCore>(*s->memory_, limits, std::move(log));
  return s;
}

EmbeddedServer::~EmbeddedServer() {
  stop_.store(true);
#ifndef __EMSCRIPTEN__
  // The thread reaches udp_ through a raw pointer, so it must end before the members are
  // destroyed.
  if (thread_.joinable()) thread_.join();
#endif
}

NetClient::Connector EmbeddedServer::Connector() const {
  if (network_) {
    // Captures the network rather than this, so the connector may outlive the server object but
    // not the network.
    MemoryNetwork* net = network_;
    return [net]() -> std::unique_ptr<Transport> { return net->Connect(); };
  }
#ifndef __EMSCRIPTEN__
  std::uint16_t port = port_;
  return [port]() -> std::unique_ptr<Transport> { return EnetTransport::Connect("127.0.0.1", port); };
#else
  return {};
#endif
}

void EmbeddedServer::Step(double now) {
  // Does nothing in UDP mode, where core_ is null.
  if (core_) core_->Step(now);
}

std::size_t EmbeddedServer::PeerCount() const { return core_ ? core_->PeerCount() : peers_.load(); }

}  // namespace qm
