// An in-process network for tests: one listening server endpoint and any
// number of client endpoints, in virtual time. Deterministic for a seed:
// optional delay and jitter for every datagram, loss and reordering for the
// unreliable channel only (reliable datagrams always arrive, in order).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "platform/multiplayer/Transport.h"

namespace qm {

class MemoryTransport;

struct MemoryNetworkOptions {
  double delay = 0;       // seconds, every datagram
  double jitter = 0;      // extra 0..jitter seconds, drawn per datagram
  double loss = 0;        // chance that an unreliable datagram is lost
  std::uint64_t seed = 1;
};

class MemoryNetwork {
 public:
  explicit MemoryNetwork(MemoryNetworkOptions options = {});
  ~MemoryNetwork();
  MemoryNetwork(const MemoryNetwork&) = delete;
  MemoryNetwork& operator=(const MemoryNetwork&) = delete;

  // The server side. One listener at a time.
  std::unique_ptr<MemoryTransport> Listen();
  // A client; it sees Connected, or Disconnected when nobody listens.
  std::unique_ptr<MemoryTransport> Connect();

  void SetTime(double t) { now_ = t; }
  void Advance(double dt) { now_ += dt; }
  double Time() const { return now_; }
  void SetOptions(MemoryNetworkOptions o) { options_ = o; }
  // Cuts a client's link as if the network failed: both sides see
  // Disconnected. `clientPeer` is the peer id the server knows it by.
  void Sever(PeerId clientPeer);

 private:
  friend class MemoryTransport;
  struct Pending {
    double due;
    std::uint64_t order;
    TransportEvent event;
  };
  struct Endpoint {
    MemoryTransport* transport = nullptr;
    bool server = false;
    PeerId serverPeerId = 0;  // a client's id on the server
    std::vector<Pending> inbox;
    std::map<PeerId, double> lastReliableDue;  // keeps reliable order per link
    std::map<PeerId, bool> open;               // links this endpoint still has
    std::map<PeerId, std::uint64_t> newestUnreliable;
  };

  Endpoint* Find(std::uint32_t endpoint);
  void Post(std::uint32_t to, TransportEvent ev, bool reliable);
  void Unregister(std::uint32_t endpoint);
  void SendFrom(std::uint32_t from, PeerId peer, Channel ch, std::span<const std::uint8_t> data);
  void Close(std::uint32_t from, PeerId peer, bool notifySelf);
  void PollFor(std::uint32_t endpoint, std::vector<TransportEvent>& out);

  MemoryNetworkOptions options_;
  std::mt19937_64 rng_;
  double now_ = 0;
  std::uint64_t order_ = 0;
  std::uint32_t nextEndpoint_ = 1;
  std::uint32_t server_ = 0;
  std::map<std::uint32_t, Endpoint> endpoints_;
};

class MemoryTransport : public Transport {
 public:
  MemoryTransport(MemoryNetwork& net, std::uint32_t endpoint) : net_(&net), endpoint_(endpoint) {}
  ~MemoryTransport() override;

  void Poll(std::vector<TransportEvent>& out, int waitMs = 0) override;
  void Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) override;
  void Disconnect(PeerId peer) override;
  TransportStats Stats() const override { return stats_; }

 private:
  friend class MemoryNetwork;
  MemoryNetwork* net_;
  std::uint32_t endpoint_;
  TransportStats stats_;
};

}  // namespace qm
