#include "platform/multiplayer/UdpRoomServer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qm {

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<UdpRoomServer> UdpRoomServer::Start(UdpServerOptions options, std::string* error,
                                                    std::unique_ptr<Transport> extra, int extraWakeFd) {
  auto t = EnetTransport::Listen(options.bind, options.port, options.limits.maxPeers, error);
  if (!t) return nullptr;
  t->LimitPeersPerHost(options.limits.maxPeersPerHost);
  auto s = std::unique_ptr<UdpRoomServer>(new UdpRoomServer());
  s->bind_ = options.bind;
  s->transport_ = std::move(t);
  Transport* served = s->transport_.get();
  // Without a second transport the core drives ENet directly, as before.
  if (extra) {
    s->extra_ = std::move(extra);
    s->multi_ = std::make_unique<MultiTransport>();
    s->multi_->Add(*s->transport_);
    s->multi_->Add(*s->extra_);
    s->transport_->WakeOn(extraWakeFd);
    served = s->multi_.get();
  }
  s->core_ = std::make_unique<RoomServerCore>(*served, options.limits, std::move(options.log));
  s->core_->SetPublicUrl(std::move(options.publicUrl));
  return s;
}

UdpRoomServer::~UdpRoomServer() {
  Shutdown();
  // The WebSocket side's threads stop before the UDP socket goes.
  multi_.reset();
  extra_.reset();
}

void UdpRoomServer::Step(int waitMs) {
  // While a tick's sends are spread and some are pending, step at the
  // places' due times, not at every datagram: each read costs ENet two
  // walks over all its peer slots, and what arrives in between waits for
  // its receiver's place.
  transport_->SetPaced(core_->Spreading());
  const double at = core_->NextRelayAt();
  if (at >= 0) {
    const double now = SteadySeconds();
    const double until = std::min(at, now + waitMs / 1000.0);
    if (until > now) std::this_thread::sleep_for(std::chrono::duration<double>(until - now));
    waitMs = 0;
  }
  core_->Step(SteadySeconds(), waitMs);
}

void UdpRoomServer::Run(const std::atomic<bool>& stop, double period, const std::function<void()>& every) {
  double next = SteadySeconds() + period;
  while (!stop.load(std::memory_order_relaxed)) {
    Step(5);
    if (period > 0 && every && SteadySeconds() >= next) {
      next += period;
      every();
    }
  }
}

void UdpRoomServer::Shutdown() {
  if (!core_) return;
  core_->CloseAll();
  // A moment for the goodbyes to leave.
  const double until = SteadySeconds() + 0.2;
  std::vector<TransportEvent> ignored;
  while (SteadySeconds() < until) {
    ignored.clear();
    if (multi_) multi_->Poll(ignored, 10);
    else transport_->Poll(ignored, 10);
    if (core_->PeerCount() == 0 && ignored.empty()) break;
  }
  // A goodbye that waited for the client (it had not yet acknowledged
  // what it was sent) would never leave, and the client would only notice
  // at its timeout.
  transport_->DisconnectAllNow();
  core_.reset();
}

}  // namespace qm
