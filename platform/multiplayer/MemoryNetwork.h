// An in-process network for tests: one listening server endpoint and any
// number of client endpoints, in virtual time. Deterministic for a seed.
//
// Every datagram may be delayed (delay plus 0..jitter), held back further
// (reorder: it then arrives behind later ones) and lost. A lost unreliable
// datagram is gone; a lost reliable one is sent again after a retransmission
// timeout that doubles per try, as ENet does, and the ones behind it wait
// for it: reliable datagrams arrive exactly once and in order, only later.
//
// A client's host can be cut off (Cut): nothing passes either way, reliable
// datagrams wait for the link to come back, and a link that stays cut for
// linkTimeout seconds is given up by both ends (each sees Disconnected), as
// ENet gives up on a peer that stops answering.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/multiplayer/Transport.h"

namespace qm {

class MemoryTransport;

struct MemoryNetworkOptions {
  double delay = 0;       // seconds, every datagram
  double jitter = 0;      // extra 0..jitter seconds, drawn per datagram
  double loss = 0;        // chance that one try of a datagram is lost
  std::uint64_t seed = 1;
  double reorder = 0;     // chance that a datagram is held back by reorderDelay
  double reorderDelay = 0.05;
  // Seconds a cut link lives before both ends give it up; 0: never.
  double linkTimeout = 0;
  // The first retransmission timeout beyond the round trip (ENet's is the
  // round trip plus four times its variance).
  double retransmitFloor = 0.05;
};

struct MemoryNetworkStats {
  std::uint64_t reliableLost = 0;     // tries lost and sent again
  std::uint64_t unreliableLost = 0;
  std::uint64_t reordered = 0;
  std::uint64_t staleDropped = 0;     // unreliable ones older than one delivered
  std::uint64_t linksTimedOut = 0;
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
  // `host` names the machine it runs on, for Cut.
  std::unique_ptr<MemoryTransport> Connect(std::string_view host = {});

  void SetTime(double t) { now_ = t; }
  void Advance(double dt) { now_ += dt; }
  double Time() const { return now_; }
  void SetOptions(MemoryNetworkOptions o) { options_ = o; }
  const MemoryNetworkOptions& Options() const { return options_; }
  const MemoryNetworkStats& Stats() const { return stats_; }
  // Closes a client's link at once, as if the network failed and both ends
  // noticed: both sides see Disconnected. `clientPeer` is the peer id the
  // server knows it by.
  void Sever(PeerId clientPeer);
  // Cuts the links of every client on `host`, now and for connections it
  // makes while cut (those fail after linkTimeout, or at once without one),
  // until it is called again with false.
  void Cut(std::string_view host, bool cut);
  bool IsCut(std::string_view host) const { return cutSince_.count(std::string(host)) != 0; }

 private:
  friend class MemoryTransport;
  struct Pending {
    double due;
    std::uint64_t order;
    TransportEvent event;
    bool reliable = false;
  };
  struct Endpoint {
    MemoryTransport* transport = nullptr;
    bool server = false;
    std::string host;
    PeerId serverPeerId = 0;  // a client's id on the server
    std::vector<Pending> inbox;
    std::map<PeerId, double> lastReliableDue;  // keeps reliable order per link
    std::map<PeerId, bool> open;               // links this endpoint still has
    std::map<PeerId, std::uint64_t> newestUnreliable;
  };

  Endpoint* Find(std::uint32_t endpoint);
  // The client endpoint at one end of a link.
  std::uint32_t ClientOf(std::uint32_t endpoint, PeerId peer) const;
  bool LinkCut(std::uint32_t endpoint, PeerId peer) const;
  double Transit();
  double RetransmitTimeout() const;
  void Post(std::uint32_t to, TransportEvent ev, bool reliable);
  void PostAt(std::uint32_t to, TransportEvent ev, bool reliable, double due);
  void Unregister(std::uint32_t endpoint);
  void SendFrom(std::uint32_t from, PeerId peer, Channel ch, std::span<const std::uint8_t> data);
  void Close(std::uint32_t from, PeerId peer, bool notifySelf);
  void GiveUp(std::uint32_t client);
  void ExpireCuts();
  void Resume(std::uint32_t client);
  void PollFor(std::uint32_t endpoint, std::vector<TransportEvent>& out);

  MemoryNetworkOptions options_;
  MemoryNetworkStats stats_;
  std::mt19937_64 rng_;
  double now_ = 0;
  std::uint64_t order_ = 0;
  std::uint32_t nextEndpoint_ = 1;
  std::uint32_t server_ = 0;
  std::map<std::uint32_t, Endpoint> endpoints_;
  std::map<std::string, double> cutSince_;
  std::map<std::uint32_t, double> giveUpAt_;  // links that lost one datagram too often
};

class MemoryTransport : public Transport {
 public:
  MemoryTransport(MemoryNetwork& net, std::uint32_t endpoint) : net_(&net), endpoint_(endpoint) {}
  ~MemoryTransport() override;

  void Poll(std::vector<TransportEvent>& out, int waitMs = 0) override;
  void Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) override;
  void Disconnect(PeerId peer) override;
  TransportStats Stats() const override { return stats_; }
  // On a client: the peer id the server knows it by.
  PeerId Endpoint() const { return endpoint_; }

 private:
  friend class MemoryNetwork;
  MemoryNetwork* net_;
  std::uint32_t endpoint_;
  TransportStats stats_;
};

}  // namespace qm
