// Transport over UDP through ENet (libenet). Channel 0 carries reliable,
// ordered packets; channel 1 unreliable, sequenced ones. A listening
// transport serves many peers (ids are ENet's peer slots); a connecting one
// has the single peer kServerPeer. Needs enet 1.3.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/multiplayer/Transport.h"

struct _ENetEvent;
struct _ENetHost;
struct _ENetPeer;

namespace qm {

// ENet tells every connected peer its host's bandwidth limits again within a
// second of any connection: on a server of thousands of peers that is a
// reliable command to each of them at once, a burst of thousands of
// datagrams and acknowledgements that stalls the host for tens of
// milliseconds, each time a player arrives. A host with no limits (ours)
// told each peer so in its handshake, so the retelling is skipped. Call
// before every enet_host_service.
void SkipBandwidthRetelling(_ENetHost* host);

class EnetTransport : public Transport {
 public:
  // Binds `bind:port` (port 0: any free port). Nothing on failure, with the
  // reason in `error`.
  static std::unique_ptr<EnetTransport> Listen(const std::string& bind, std::uint16_t port, std::size_t maxPeers,
                                               std::string* error = nullptr);
  // Starts connecting; Poll reports Connected or Disconnected.
  static std::unique_ptr<EnetTransport> Connect(const std::string& host, std::uint16_t port,
                                                std::string* error = nullptr);
  ~EnetTransport() override;

  void Poll(std::vector<TransportEvent>& out, int waitMs = 0) override;
  void Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) override;
  void Flush() override;
  void Disconnect(PeerId peer) override;
  TransportStats Stats() const override;
  std::unique_ptr<Transport> Redial(const std::string& host, std::uint16_t port, std::uint16_t webPort) override;

  // At most n connections from one IP address at once (0: no limit).
  void LimitPeersPerHost(std::size_t n);
  // Poll's wait also ends when `fd` turns readable (-1: none); the fd is
  // not read here.
  void WakeOn(int fd) { wakeFd_ = fd; }
  // A listener going away: every link still open is told at once, even one
  // whose goodbye still waits for the peer to acknowledge what was queued.
  void DisconnectAllNow();
  // For a caller that steps on a tick of its own: a Poll reads the socket
  // once (ENet's batch of up to 256 datagrams) and again only while those
  // batches come full, not until it is empty; what comes meanwhile waits
  // for the next step, and every read costs ENet two walks over its peers.
  void SetPaced(bool paced) { paced_ = paced; }
  std::uint16_t Port() const;
  std::string PeerAddress(PeerId peer) const;

 private:
  EnetTransport() = default;
  _ENetPeer* PeerFor(PeerId id) const;
  struct PollBudget {
    int events = 0;
    std::size_t bytes = 0;
    bool Left() const;
  };
  // Whether a datagram waits on the socket, after up to waitMs.
  bool Readable(int waitMs) const;
  // Up to waitMs for a datagram or the wake fd.
  void Wait(int waitMs) const;
  // Events ENet has queued already, within the budget; no socket work.
  int TakeQueued(std::vector<TransportEvent>& out, PollBudget& budget);
  void Take(const _ENetEvent& ev, std::vector<TransportEvent>& out, PollBudget& budget);

  _ENetHost* host_ = nullptr;
  _ENetPeer* server_ = nullptr;  // connecting side
  bool listening_ = false;
  std::string dialled_;  // connecting side: the host name it was given
  int wakeFd_ = -1;
  bool paced_ = false;
  // ENet's datagram totals are 32 bits and left to the user to reset: they
  // are moved into these at every flush (once a loop) and every read.
  void TakeWireTotals() const;

  std::uint64_t packetsSent_ = 0, packetsReceived_ = 0, bytesSent_ = 0, bytesReceived_ = 0;
  mutable std::uint64_t datagramsSent_ = 0, datagramsReceived_ = 0, datagramBytesSent_ = 0, datagramBytesReceived_ = 0;
};

}  // namespace qm
