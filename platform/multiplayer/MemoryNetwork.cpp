/*
 * Simulates the links between one server and its clients by putting each event in the receiver's
 * inbox with a due time. Sending decides loss and delay up front; the receiver's Poll hands over
 * what is due by the virtual clock, which moves only through SetTime and Advance. Polling by any
 * endpoint also expires links that have run out of time. Network and transports point at each
 * other without owning, so whichever is destroyed first detaches itself from the other.
 */
#include "platform/multiplayer/MemoryNetwork.h"

#include <algorithm>

namespace qm {

namespace {
// A datagram lost this many times in a row is not tried again: the link is
// given up (when it has a timeout) or the datagram lands after the last try.
constexpr int kMaxTries = 12;
}  // namespace

MemoryNetwork::MemoryNetwork(MemoryNetworkOptions options) : options_(options), rng_(options.seed) {}

MemoryNetwork::~MemoryNetwork() {
  // Callers own the transports and may keep them longer than the network; with net_ null their
  // calls and destructor do nothing.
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

std::unique_ptr<MemoryTransport> MemoryNetwork::Connect(std::string_view host) {
  std::uint32_t id = nextEndpoint_++;
  auto t = std::make_unique<MemoryTransport>(*this, id);
  Endpoint& e = endpoints_[id];
  e.transport = t.get();
  e.serverPeerId = id;
  e.host = std::string(host);
  // The client still gets a transport, but its link is never marked open, so SendFrom drops
  // whatever it sends.
  if (!Find(server_)) {
    Post(id, {TransportEvent::Kind::Disconnected, kServerPeer, Channel::Reliable, {}}, true);
    return t;
  }
  // A cut-off host's handshake never gets through; it fails as ENet's does.
  if (!host.empty() && IsCut(host)) {
    PostAt(id, {TransportEvent::Kind::Disconnected, kServerPeer, Channel::Reliable, {}}, false,
           now_ + options_.linkTimeout);
    return t;
  }
  // The client's endpoint id doubles as its peer id on the server. Connected goes out as reliable,
  // so later reliable data on the link cannot overtake it.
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

// Names a link by its client end, whichever side asks. Returns 0 for an unknown endpoint, an id
// that is never handed out.
std::uint32_t MemoryNetwork::ClientOf(std::uint32_t endpoint, PeerId peer) const {
  auto it = endpoints_.find(endpoint);
  if (it == endpoints_.end()) return 0;
  return it->second.server ? peer : endpoint;
}

bool MemoryNetwork::LinkCut(std::uint32_t endpoint, PeerId peer) const {
  if (cutSince_.empty()) return false;
  auto it = endpoints_.find(ClientOf(endpoint, peer));
  return it != endpoints_.end() && !it->second.host.empty() && cutSince_.count(it->second.host) != 0;
}

double MemoryNetwork::Transit() {
  double t = options_.delay;
  // Random numbers are drawn only for options that are on, so switching one on or off shifts the
  // draws that follow for the same seed.
  if (options_.jitter > 0) t += std::uniform_real_distribution<double>(0, options_.jitter)(rng_);
  if (options_.reorder > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < options_.reorder) {
    t += options_.reorderDelay;
    stats_.reordered++;
  }
  return t;
}

double MemoryNetwork::RetransmitTimeout() const {
  // With delay 0.05, jitter 0.01 and floor 0.05 this is 2 * 0.06 + 0.05 = 0.17 seconds.
  return 2 * (options_.delay + options_.jitter) + options_.retransmitFloor;
}

void MemoryNetwork::Post(std::uint32_t to, TransportEvent ev, bool reliable) {
  PostAt(to, std::move(ev), reliable, now_ + Transit());
}

void MemoryNetwork::PostAt(std::uint32_t to, TransportEvent ev, bool reliable, double due) {
  Endpoint* e = Find(to);
  if (!e) return;
  // A reliable event is never due before the previous one from the same peer: after one due at
  // 1.30, one drawn for 1.22 also becomes 1.30, and the rising `order` settles the tie.
  if (reliable) {
    double& last = e->lastReliableDue[ev.peer];
    due = std::max(due, last);
    last = due;
  }
  e->inbox.push_back({due, ++order_, std::move(ev), reliable});
}

void MemoryNetwork::SendFrom(std::uint32_t from, PeerId peer, Channel ch, std::span<const std::uint8_t> data) {
  Endpoint* src = Find(from);
  // Looking up an unknown peer adds a false entry, so it counts as a closed link.
  if (!src || !src->open[peer]) return;
  std::uint32_t to = src->server ? peer : server_;
  PeerId seenAs = src->server ? kServerPeer : from;
  TransportEvent ev{TransportEvent::Kind::Received, seenAs, ch, std::vector<std::uint8_t>(data.begin(), data.end())};
  auto lost = [this] {
    return options_.loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < options_.loss;
  };
  if (ch == Channel::Unreliable) {
    // The cut is tested first, so a datagram lost to it uses up no random number. Reliable ones
    // skip this test: they are queued and PollFor holds them back.
    if (LinkCut(from, peer) || lost()) {
      stats_.unreliableLost++;
      return;
    }
    Post(to, std::move(ev), false);
    return;
  }
  // Each lost try waits out a retransmission timeout, twice as long as the last.
  double sentAt = now_, rto = RetransmitTimeout();
  // With a first timeout of 0.1, three lost tries put the sending at 0.1 + 0.2 + 0.4 = 0.7 seconds
  // from now. The cap also ends the loop when loss is 1.
  for (int tries = 1; lost(); ++tries) {
    stats_.reliableLost++;
    sentAt += rto;
    rto *= 2;
    if (tries >= kMaxTries) break;
  }
  if (options_.linkTimeout > 0 && sentAt - now_ >= options_.linkTimeout) {
    // emplace keeps a deadline already set for this link, so further losses do not postpone it.
    // The datagram itself is not queued; ExpireCuts closes the link later.
    giveUpAt_.emplace(ClientOf(from, peer), now_ + options_.linkTimeout);
    return;
  }
  PostAt(to, std::move(ev), true, sentAt + Transit());
}

void MemoryNetwork::Close(std::uint32_t from, PeerId peer, bool notifySelf) {
  Endpoint* src = Find(from);
  if (!src || !src->open[peer]) return;
  // Both ends are marked closed at once, so a second Close does nothing and neither side can send.
  // Data already queued still arrives.
  src->open[peer] = false;
  std::uint32_t to = src->server ? peer : server_;
  PeerId seenAs = src->server ? kServerPeer : from;
  if (Endpoint* dst = Find(to)) dst->open[seenAs] = false;
  TransportEvent gone{TransportEvent::Kind::Disconnected, seenAs, Channel::Reliable, {}};
  const Endpoint* client = Find(ClientOf(from, peer));
  // Cut at 10 with a linkTimeout of 5, a close at 12 is seen at 15 and one at 17 at once. It is
  // posted as unreliable because PollFor would hold a reliable event until the cut ends, which is
  // what happens without a timeout.
  if (client && LinkCut(from, peer) && options_.linkTimeout > 0) {
    // The goodbye cannot get through; the other end times the link out.
    PostAt(to, std::move(gone), false, std::max(now_, cutSince_[client->host] + options_.linkTimeout));
  } else {
    Post(to, std::move(gone), true);
  }
  if (notifySelf) Post(from, {TransportEvent::Kind::Disconnected, peer, Channel::Reliable, {}}, true);
}

void MemoryNetwork::Sever(PeerId clientPeer) { Close(clientPeer, kServerPeer, true); }

void MemoryNetwork::Cut(std::string_view host, bool cut) {
  if (host.empty()) return;
  const std::string name(host);
  auto it = cutSince_.find(name);
  if (cut) {
    // Cutting a host again keeps the first time, from which linkTimeout is counted.
    if (it == cutSince_.end()) cutSince_[name] = now_;
    return;
  }
  if (it == cutSince_.end()) return;
  cutSince_.erase(it);
  for (auto& [id, e] : endpoints_)
    if (!e.server && e.host == name) Resume(id);
}

// Both ends of a link drop it at once and say so; what was still on the way
// is gone with it.
void MemoryNetwork::GiveUp(std::uint32_t client) {
  Endpoint* c = Find(client);
  Endpoint* s = Find(server_);
  // A client can be listed twice by ExpireCuts, or be closed already; the open flag makes the
  // repeat harmless.
  if (!c || !c->open[kServerPeer]) return;
  c->open[kServerPeer] = false;
  // A client has only the server as peer, so its whole inbox goes; the server must keep what other
  // clients sent.
  c->inbox.clear();
  if (s) {
    s->open[client] = false;
    std::erase_if(s->inbox, [client](const Pending& p) { return p.event.peer == client; });
  }
  stats_.linksTimedOut++;
  // Due now and not reliable, so a link that is still cut does not hold back the news.
  PostAt(client, {TransportEvent::Kind::Disconnected, kServerPeer, Channel::Reliable, {}}, false, now_);
  PostAt(server_, {TransportEvent::Kind::Disconnected, client, Channel::Reliable, {}}, false, now_);
}

void MemoryNetwork::ExpireCuts() {
  std::vector<std::uint32_t> doomed;
  for (auto it = giveUpAt_.begin(); it != giveUpAt_.end();) {
    if (it->second > now_) {
      ++it;
      continue;
    }
    doomed.push_back(it->first);
    it = giveUpAt_.erase(it);
  }
  if (options_.linkTimeout > 0)
    for (auto& [id, e] : endpoints_) {
      if (e.server || e.host.empty()) continue;
      auto cut = cutSince_.find(e.host);
      if (cut != cutSince_.end() && now_ - cut->second >= options_.linkTimeout) doomed.push_back(id);
    }
  for (std::uint32_t id : doomed) GiveUp(id);
}

// The link is back: what waited on either side is sent again at the next
// try, and what was sent since keeps its place behind it.
void MemoryNetwork::Resume(std::uint32_t client) {
  const double retry = now_ + RetransmitTimeout();
  auto requeue = [&](Endpoint* e, PeerId from) {
    if (!e) return;
    std::vector<Pending*> waiting;
    for (Pending& p : e->inbox)
      if (p.reliable && p.event.peer == from) waiting.push_back(&p);
    // PollFor's partition may shuffle the inbox, so the sending order is restored before new times
    // are given.
    std::sort(waiting.begin(), waiting.end(), [](const Pending* a, const Pending* b) { return a->order < b->order; });
    double running = 0;
    for (Pending* p : waiting) {
      // Only overdue datagrams move to the retry, and later ones may not come before them: at time
      // 5 with a timeout of 0.1, due times 3, 4 and 5.02 all become 5.1.
      if (p->due <= now_) p->due = retry;
      running = p->due = std::max(p->due, running);
    }
    // Reliable datagrams sent from now on must also queue behind the retried ones.
    double& last = e->lastReliableDue[from];
    last = std::max(last, running);
  };
  requeue(Find(client), kServerPeer);
  requeue(Find(server_), client);
}

void MemoryNetwork::Unregister(std::uint32_t endpoint) {
  Endpoint* e = Find(endpoint);
  if (!e) return;
  std::vector<PeerId> peers;
  for (auto& [p, open] : e->open)
    if (open) peers.push_back(p);
  // The endpoint and server_ must still be in place here, since Close uses them to find the far
  // end and tell it.
  for (PeerId p : peers) Close(endpoint, p, false);
  if (server_ == endpoint) server_ = 0;
  giveUpAt_.erase(endpoint);
  endpoints_.erase(endpoint);
}

void MemoryNetwork::PollFor(std::uint32_t endpoint, std::vector<TransportEvent>& out) {
  ExpireCuts();
  Endpoint* e = Find(endpoint);
  if (!e || e->inbox.empty()) return;
  std::vector<Pending> ready;
  // Reliable datagrams of a cut link wait for it; unreliable ones are lost.
  auto keep = std::partition(e->inbox.begin(), e->inbox.end(), [this, endpoint](const Pending& p) {
    // What must stay is moved to the front, so the rest can be taken off the end in one piece.
    return p.due > now_ || (p.reliable && LinkCut(endpoint, p.event.peer));
  });
  ready.assign(std::make_move_iterator(keep), std::make_move_iterator(e->inbox.end()));
  e->inbox.erase(keep, e->inbox.end());
  std::sort(ready.begin(), ready.end(), [](const Pending& a, const Pending& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  // Unreliable datagrams are sequenced: one older than a delivered one is dropped.
  for (auto& p : ready) {
    const bool unreliable = p.event.kind == TransportEvent::Kind::Received && p.event.channel == Channel::Unreliable;
    if (unreliable && LinkCut(endpoint, p.event.peer)) {
      stats_.unreliableLost++;
      continue;
    }
    if (unreliable) {
      std::uint64_t& newest = e->newestUnreliable[p.event.peer];
      // `order` is the posting number: once 7 has been delivered, a late 5 is dropped.
      if (p.order < newest) {
        stats_.staleDropped++;
        continue;
      }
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

// The wait is ignored: virtual time stands still during the call, so nothing more could come due.
void MemoryTransport::Poll(std::vector<TransportEvent>& out, int) {
  if (net_) net_->PollFor(endpoint_, out);
}

void MemoryTransport::Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) {
  if (!net_) return;
  // Counted before the network decides, so datagrams that are lost or sent on a closed link are
  // included.
  stats_.packetsSent++;
  stats_.bytesSent += data.size();
  net_->SendFrom(endpoint_, peer, channel, data);
}

void MemoryTransport::Disconnect(PeerId peer) {
  // Only the far end gets a Disconnected event; the caller's own side gets none.
  if (net_) net_->Close(endpoint_, peer, false);
}

}  // namespace qm
