#include "platform/multiplayer/MemoryNetwork.h"

#include <algorithm>

namespace qm {

MemoryNetwork::MemoryNetwork(MemoryNetworkOptions options) : options_(options), rng_(options.seed) {}

MemoryNetwork::~MemoryNetwork() {
  for (auto& [id, e] : endpoints_)
    if (e.transport) e.transport->net_ = nullptr;
}

std::unique_ptr<MemoryTransport> MemoryNetwork::Listen() {
  std::uint32_t id = nextEndpoint_++;
  auto t = std::make_unique<MemoryTransport>(*this, id);
  Endpoint& e = endpoints_[id];
  e.transport = t.get();
  e.server = true;
  server_ = id;
  return t;
}

std::unique_ptr<MemoryTransport> MemoryNetwork::Connect() {
  std::uint32_t id = nextEndpoint_++;
  auto t = std::make_unique<MemoryTransport>(*this, id);
  Endpoint& e = endpoints_[id];
  e.transport = t.get();
  e.serverPeerId = id;
  if (!Find(server_)) {
    Post(id, {TransportEvent::Kind::Disconnected, kServerPeer, Channel::Reliable, {}}, true);
    return t;
  }
  e.open[kServerPeer] = true;
  endpoints_[server_].open[id] = true;
  Post(server_, {TransportEvent::Kind::Connected, id, Channel::Reliable, {}}, true);
  Post(id, {TransportEvent::Kind::Connected, kServerPeer, Channel::Reliable, {}}, true);
  return t;
}

MemoryNetwork::Endpoint* MemoryNetwork::Find(std::uint32_t endpoint) {
  auto it = endpoints_.find(endpoint);
  return it == endpoints_.end() ? nullptr : &it->second;
}

void MemoryNetwork::Post(std::uint32_t to, TransportEvent ev, bool reliable) {
  Endpoint* e = Find(to);
  if (!e) return;
  double due = now_ + options_.delay;
  if (options_.jitter > 0) due += std::uniform_real_distribution<double>(0, options_.jitter)(rng_);
  if (reliable) {
    double& last = e->lastReliableDue[ev.peer];
    due = std::max(due, last);
    last = due;
  }
  e->inbox.push_back({due, ++order_, std::move(ev)});
}

void MemoryNetwork::SendFrom(std::uint32_t from, PeerId peer, Channel ch, std::span<const std::uint8_t> data) {
  Endpoint* src = Find(from);
  if (!src || !src->open[peer]) return;
  std::uint32_t to = src->server ? peer : server_;
  PeerId seenAs = src->server ? kServerPeer : from;
  bool reliable = ch == Channel::Reliable;
  if (!reliable && options_.loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < options_.loss) return;
  Post(to, {TransportEvent::Kind::Received, seenAs, ch, std::vector<std::uint8_t>(data.begin(), data.end())},
       reliable);
}

void MemoryNetwork::Close(std::uint32_t from, PeerId peer, bool notifySelf) {
  Endpoint* src = Find(from);
  if (!src || !src->open[peer]) return;
  src->open[peer] = false;
  std::uint32_t to = src->server ? peer : server_;
  PeerId seenAs = src->server ? kServerPeer : from;
  if (Endpoint* dst = Find(to)) dst->open[seenAs] = false;
  Post(to, {TransportEvent::Kind::Disconnected, seenAs, Channel::Reliable, {}}, true);
  if (notifySelf) Post(from, {TransportEvent::Kind::Disconnected, peer, Channel::Reliable, {}}, true);
}

void MemoryNetwork::Sever(PeerId clientPeer) { Close(clientPeer, kServerPeer, true); }

void MemoryNetwork::Unregister(std::uint32_t endpoint) {
  Endpoint* e = Find(endpoint);
  if (!e) return;
  std::vector<PeerId> peers;
  for (auto& [p, open] : e->open)
    if (open) peers.push_back(p);
  for (PeerId p : peers) Close(endpoint, p, false);
  if (server_ == endpoint) server_ = 0;
  endpoints_.erase(endpoint);
}

void MemoryNetwork::PollFor(std::uint32_t endpoint, std::vector<TransportEvent>& out) {
  Endpoint* e = Find(endpoint);
  if (!e || e->inbox.empty()) return;
  std::vector<Pending> ready;
  auto keep = std::partition(e->inbox.begin(), e->inbox.end(), [this](const Pending& p) { return p.due > now_; });
  ready.assign(std::make_move_iterator(keep), std::make_move_iterator(e->inbox.end()));
  e->inbox.erase(keep, e->inbox.end());
  std::sort(ready.begin(), ready.end(), [](const Pending& a, const Pending& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  // Unreliable datagrams are sequenced: one older than a delivered one is dropped.
  for (auto& p : ready) {
    if (p.event.kind == TransportEvent::Kind::Received && p.event.channel == Channel::Unreliable) {
      std::uint64_t& newest = e->newestUnreliable[p.event.peer];
      if (p.order < newest) continue;
      newest = p.order;
    }
    if (p.event.kind == TransportEvent::Kind::Received) {
      e->transport->stats_.packetsReceived++;
      e->transport->stats_.bytesReceived += p.event.data.size();
    }
    out.push_back(std::move(p.event));
  }
}

MemoryTransport::~MemoryTransport() {
  if (net_) net_->Unregister(endpoint_);
}

void MemoryTransport::Poll(std::vector<TransportEvent>& out, int) {
  if (net_) net_->PollFor(endpoint_, out);
}

void MemoryTransport::Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) {
  if (!net_) return;
  stats_.packetsSent++;
  stats_.bytesSent += data.size();
  net_->SendFrom(endpoint_, peer, channel, data);
}

void MemoryTransport::Disconnect(PeerId peer) {
  if (net_) net_->Close(endpoint_, peer, false);
}

}  // namespace qm
