// Synthetic rooms at game rates against a room server. Each player is a
// real client of the wire protocol on its own ENet connection (or its own
// WebSocket, as a browser player has): it says
// hello, creates or joins its room by code, sets the room properties (the
// creator), network-creates its avatar, then sends state updates and remote
// calls. Every message carries the generator's send time, so receivers
// measure the relay latency. Threads each drive whole rooms.
//
// A load may be split over several processes, so that one generator's
// sockets and threads are not what limits the figure. Against a server of
// several shards every shard is dialled and redirects are followed.
//
// Raw mode drives a plain forwarder with the same packets: a player's
// first packet is its room number (u32), and nothing waits for replies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qm {

struct LoadOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 27960;
  // The server's shards, on ports port .. port + shards - 1 (web ports
  // likewise): room r's creator dials shard r, its others the next shards,
  // and each follows the redirect to the room's shard as a client does.
  int shards = 1;
  int rooms = 10;
  int firstRoom = 0;  // room numbers start here (several generators, one server)
  int players = 4;
  double rate = 20;     // state updates per player per second
  double rpcRate = 2;   // remote calls per player per second
  double seconds = 10;  // measured time
  int threads = 0;      // 0: one per 250 rooms, at most 8 (per process)
  // Generator processes, the rooms split between them (threads too, when
  // given). They start measuring together; their figures are merged.
  // 0: one per kPlayersPerProcess players.
  int processes = 1;
  static constexpr int kPlayersPerProcess = 1000;
  bool raw = false;
  // Players over WebSocket (host:port is then the server's web port, path
  // its WebSocket), each on a link of its own.
  bool webSocket = false;
  std::string path = "/ws";
  double setupTimeout = 30;
  // The server's relay tick (seconds; 0: it relays at once). Given, each
  // relayed message's latency is split into its hold, from its send to its
  // receiver's place in the tick (RelayDue; the tick's places lie on the
  // steady clock, which a generator on the server's machine shares), and
  // what is left: what load adds. ENet players only, against a server that
  // spreads its tick's sends (one with more than ServerLimits::
  // relaySpreadAbovePeers peers).
  double relayTick = 0;
  // Called when the measured time starts and when it ends.
  std::function<void()> onMeasureStart, onMeasureEnd;
};

struct LoadReport {
  int players = 0, ready = 0;
  double seconds = 0;
  std::uint64_t sent = 0, expected = 0, delivered = 0;
  double msgsOutPerSec = 0, msgsInPerSec = 0;
  double datagramsOutPerSec = 0, datagramsInPerSec = 0;
  double deliveryRatio = 0;
  double latencyP50Ms = 0, latencyP99Ms = 0, latencyMaxMs = 0;
  // With a relay tick: the hold and the latency beyond it (see relayTick).
  double holdP50Ms = 0, holdP99Ms = 0;
  double beyondP50Ms = 0, beyondP99Ms = 0, beyondMaxMs = 0;
  // ENet's bytes (its headers included), and with the IP and UDP headers.
  double bytesUpPerPlayer = 0, bytesDownPerPlayer = 0;
  double wireBytesUpPerPlayer = 0, wireBytesDownPerPlayer = 0;
  std::uint64_t errors = 0;
  std::uint64_t redirects = 0;  // followed while players went into their rooms
  int processes = 1;
  // The busiest generator thread's CPU time over the measured time, as a
  // share of it: near 1, the generator may be what limits the figures.
  double generatorBusy = 0;
  std::string firstError;

  std::string ToJson() const;
};

LoadReport RunLoad(const LoadOptions& options);

// A relayed message's latency split at its receiver's place in the relay
// tick: the hold is from its send to that place, the rest what load added.
// One that arrived before its place (read and sent in the step that served
// the place) was held for nothing. Seconds on the server's steady clock.
struct RelaySplit {
  double hold = 0, beyond = 0;
};
RelaySplit SplitRelayLatency(std::uint32_t serverPeer, double tick, double sent, double received);

// One generator's part of a load: its report and every latency it measured
// (with a relay tick, every hold and latency beyond it too).
struct LoadShare {
  LoadReport report;
  std::vector<float> latencies, holds, beyond;
};
// The whole load's report: counts and rates add up, per-player bytes are
// weighted by players, the delivery ratio and the percentiles are taken over
// everything (never averaged).
LoadReport MergeShares(std::vector<LoadShare>& shares);

}  // namespace qm
