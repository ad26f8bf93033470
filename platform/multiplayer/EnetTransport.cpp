#include "platform/multiplayer/EnetTransport.h"

#include "platform/multiplayer/Protocol.h"

#include <enet/enet.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace qm {

namespace {
constexpr std::size_t kChannels = 2;
// What one Poll takes at most. A busy server's socket holds thousands of
// datagrams; taking them all before the caller flushes lets the replies to
// one receiver share a datagram, and the kernel's cost per datagram is most
// of a busy server's time (see docs/PERFORMANCE.md). An idle server takes
// what is there, so this adds no latency until the server is behind.
// Bounded in bytes too: every event holds a copy of its packet.
constexpr int kMaxEventsPerPoll = 16384;
constexpr std::size_t kMaxBytesPerPoll = 4u << 20;
// The listening socket's receive buffer: room for a busy server's next
// batch while it handles this one (the kernel caps it at net.core.rmem_max).
constexpr int kServerReceiveBuffer = 4 << 20;
// What one peer may have waiting, complete or in pieces: room for a largest
// message and a few more, and no more, since a peer that sends only first
// fragments holds all of it for as long as it stays (100 such peers: 25 MB).
constexpr std::size_t kMaxWaitingBytes = 4 * kMaxPacketBytes;
// How long a connected link may go unanswered before it is given up. ENet's
// own 5 s, checked only when its doubling resend timer fires, gives up
// some links after a cut of a little over 3 s (the resend that would have
// got through comes after the check); from 10 s on, a resend always lands
// between the cut's end and the check for cuts of up to about 4 s. A
// link silent for 30 s is given up whatever its timer.
constexpr enet_uint32 kLinkGiveUpMs = 10000;
constexpr enet_uint32 kLinkGiveUpLatestMs = 30000;
// The datagrams one enet_host_service reads at most.
constexpr enet_uint32 kEnetReadBatch = 256;

bool InitEnet(std::string* error) {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = enet_initialize() == 0;
    if (ok) std::atexit(enet_deinitialize);
  });
  if (!ok && error) *error = "ENet could not be initialised";
  return ok;
}
}  // namespace

void SkipBandwidthRetelling(_ENetHost* host) {
  if (host && host->incomingBandwidth == 0 && host->outgoingBandwidth == 0) host->recalculateBandwidthLimits = 0;
}

std::unique_ptr<EnetTransport> EnetTransport::Listen(const std::string& bind, std::uint16_t port, std::size_t maxPeers,
                                                     std::string* error) {
  if (!InitEnet(error)) return nullptr;
  ENetAddress addr{};
  if (enet_address_set_host_ip(&addr, bind.c_str()) != 0 && enet_address_set_host(&addr, bind.c_str()) != 0) {
    if (error) *error = "cannot resolve bind address '" + bind + "'";
    return nullptr;
  }
  addr.port = port;
  std::size_t peers = std::clamp<std::size_t>(maxPeers, 1, ENET_PROTOCOL_MAXIMUM_PEER_ID);
  ENetHost* host = enet_host_create(&addr, peers, kChannels, 0, 0);
  if (!host) {
    if (error) *error = "cannot bind " + bind + ":" + std::to_string(port);
    return nullptr;
  }
  // ENet would reassemble packets of up to 32 MB and hold 32 MB of them per
  // peer: a few first fragments from many peers would take gigabytes.
  host->maximumPacketSize = kMaxPacketBytes;
  host->maximumWaitingData = kMaxWaitingBytes;
  enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, kServerReceiveBuffer);
  auto t = std::unique_ptr<EnetTransport>(new EnetTransport());
  t->host_ = host;
  t->listening_ = true;
  return t;
}

std::unique_ptr<EnetTransport> EnetTransport::Connect(const std::string& hostName, std::uint16_t port,
                                                      std::string* error) {
  if (!InitEnet(error)) return nullptr;
  ENetAddress addr{};
  if (enet_address_set_host(&addr, hostName.c_str()) != 0) {
    if (error) *error = "cannot resolve '" + hostName + "'";
    return nullptr;
  }
  addr.port = port;
  ENetHost* host = enet_host_create(nullptr, 1, kChannels, 0, 0);
  if (!host) {
    if (error) *error = "cannot open a UDP socket";
    return nullptr;
  }
  ENetPeer* peer = enet_host_connect(host, &addr, kChannels, 0);
  if (!peer) {
    enet_host_destroy(host);
    if (error) *error = "cannot start connecting";
    return nullptr;
  }
  auto t = std::unique_ptr<EnetTransport>(new EnetTransport());
  t->host_ = host;
  t->server_ = peer;
  t->dialled_ = hostName;
  return t;
}

std::unique_ptr<Transport> EnetTransport::Redial(const std::string& host, std::uint16_t port, std::uint16_t) {
  if (listening_ || port == 0) return nullptr;
  return Connect(host.empty() ? dialled_ : host, port);
}

EnetTransport::~EnetTransport() {
  if (!host_) return;
  // The server hears of it now rather than after its timeout.
  if (!listening_ && server_ && server_->state == ENET_PEER_STATE_CONNECTED) enet_peer_disconnect_now(server_, 0);
  enet_host_flush(host_);
  enet_host_destroy(host_);
}

_ENetPeer* EnetTransport::PeerFor(PeerId id) const {
  if (!listening_) return id == kServerPeer ? server_ : nullptr;
  if (id >= host_->peerCount) return nullptr;
  return &host_->peers[id];
}

// Every enet_host_service call walks all of ENet's peer slots twice (its
// sends before and after reading the socket), and so does every flush: about
// 30 us each with 4,000 peers connected. So the socket is read only when it
// has something, what a read queued is taken without a walk, and the caller
// flushes once per Poll.
void EnetTransport::Poll(std::vector<TransportEvent>& out, int waitMs) {
  PollBudget budget;
  if (TakeQueued(out, budget) > 0) return;
  if (waitMs > 0 && !Readable(0)) Wait(waitMs);
  // Called even when nothing came: ENet's resends, pings and timeouts run here.
  ENetEvent ev;
  do {
    const enet_uint32 before = host_->totalReceivedPackets;
    SkipBandwidthRetelling(host_);
    const int got = enet_host_service(host_, &ev, 0);
    if (got < 0) return;
    // A connection's start or end ends ENet's read before its batch is done.
    const bool cut = got > 0 && ev.type != ENET_EVENT_TYPE_RECEIVE;
    if (got > 0) {
      Take(ev, out, budget);
      TakeQueued(out, budget);
    }
    if (paced_ && !cut && host_->totalReceivedPackets - before < kEnetReadBatch) break;
  } while (budget.Left() && Readable(0));
}

bool EnetTransport::Readable(int waitMs) const {
  enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
  if (enet_socket_wait(host_->socket, &condition, static_cast<enet_uint32>(waitMs)) != 0) return false;
  return (condition & ENET_SOCKET_WAIT_RECEIVE) != 0;
}

void EnetTransport::Wait(int waitMs) const {
  if (wakeFd_ < 0) {
    Readable(waitMs);
    return;
  }
  pollfd fds[2] = {{host_->socket, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  ::poll(fds, 2, waitMs);
}

bool EnetTransport::PollBudget::Left() const { return events < kMaxEventsPerPoll && bytes < kMaxBytesPerPoll; }

int EnetTransport::TakeQueued(std::vector<TransportEvent>& out, PollBudget& budget) {
  ENetEvent ev;
  int n = 0;
  for (; budget.Left() && enet_host_check_events(host_, &ev) > 0; ++n) Take(ev, out, budget);
  return n;
}

void EnetTransport::Take(const _ENetEvent& ev, std::vector<TransportEvent>& out, PollBudget& budget) {
  budget.events++;
  const PeerId id = listening_ ? static_cast<PeerId>(ev.peer - host_->peers) : kServerPeer;
  switch (ev.type) {
    case ENET_EVENT_TYPE_CONNECT:
      // ENet's own throttle drops unreliable packets when it guesses at
      // congestion; state updates at game rates are better sent.
      enet_peer_throttle_configure(ev.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
      // Only once connected: a connection attempt keeps ENet's shorter wait.
      enet_peer_timeout(ev.peer, ENET_PEER_TIMEOUT_LIMIT, kLinkGiveUpMs, kLinkGiveUpLatestMs);
      out.push_back({TransportEvent::Kind::Connected, id, Channel::Reliable, {}});
      break;
    case ENET_EVENT_TYPE_DISCONNECT:
      out.push_back({TransportEvent::Kind::Disconnected, id, Channel::Reliable, {}});
      if (!listening_) server_ = nullptr;
      break;
    case ENET_EVENT_TYPE_RECEIVE: {
      packetsReceived_++;
      bytesReceived_ += ev.packet->dataLength;
      budget.bytes += ev.packet->dataLength;
      Channel ch = ev.channelID == 1 ? Channel::Unreliable : Channel::Reliable;
      out.push_back({TransportEvent::Kind::Received, id, ch,
                     std::vector<std::uint8_t>(ev.packet->data, ev.packet->data + ev.packet->dataLength)});
      enet_packet_destroy(ev.packet);
      break;
    }
    case ENET_EVENT_TYPE_NONE:
      break;
  }
}

void EnetTransport::Send(PeerId id, Channel channel, std::span<const std::uint8_t> data) {
  ENetPeer* peer = PeerFor(id);
  if (!peer || peer->state != ENET_PEER_STATE_CONNECTED) return;
  const bool reliable = channel == Channel::Reliable;
  ENetPacket* packet = enet_packet_create(data.data(), data.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
  if (!packet) return;
  if (enet_peer_send(peer, reliable ? 0 : 1, packet) != 0) {
    enet_packet_destroy(packet);
    return;
  }
  packetsSent_++;
  bytesSent_ += data.size();
}

void EnetTransport::Flush() {
  enet_host_flush(host_);
  TakeWireTotals();
}

void EnetTransport::TakeWireTotals() const {
  datagramsSent_ += host_->totalSentPackets;
  datagramsReceived_ += host_->totalReceivedPackets;
  datagramBytesSent_ += host_->totalSentData;
  datagramBytesReceived_ += host_->totalReceivedData;
  host_->totalSentPackets = host_->totalReceivedPackets = 0;
  host_->totalSentData = host_->totalReceivedData = 0;
}

void EnetTransport::Disconnect(PeerId id) {
  ENetPeer* peer = PeerFor(id);
  if (!peer || peer->state == ENET_PEER_STATE_DISCONNECTED) return;
  // Queued packets still go out; no event for this side.
  if (listening_) {
    enet_peer_disconnect_later(peer, 0);
    return;
  }
  enet_peer_disconnect_now(peer, 0);
  server_ = nullptr;
}

void EnetTransport::DisconnectAllNow() {
  if (!host_ || !listening_) return;
  for (std::size_t i = 0; i < host_->peerCount; ++i) {
    ENetPeer& peer = host_->peers[i];
    if (peer.state != ENET_PEER_STATE_DISCONNECTED && peer.state != ENET_PEER_STATE_ZOMBIE) enet_peer_disconnect_now(&peer, 0);
  }
  enet_host_flush(host_);
}

TransportStats EnetTransport::Stats() const {
  TakeWireTotals();
  return {packetsSent_,   packetsReceived_,   bytesSent_,         bytesReceived_,
          datagramsSent_, datagramsReceived_, datagramBytesSent_, datagramBytesReceived_};
}

void EnetTransport::LimitPeersPerHost(std::size_t n) {
  const std::size_t most = ENET_PROTOCOL_MAXIMUM_PEER_ID;
  host_->duplicatePeers = n == 0 ? most : std::min(n, most);
}

std::uint16_t EnetTransport::Port() const {
  ENetAddress a{};
  if (enet_socket_get_address(host_->socket, &a) != 0) return host_->address.port;
  return a.port;
}

std::string EnetTransport::PeerAddress(PeerId id) const {
  ENetPeer* peer = PeerFor(id);
  if (!peer) return "?";
  char buf[64] = "?";
  enet_address_get_host_ip(&peer->address, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(peer->address.port);
}

}  // namespace qm
