/*
 * Plays many simulated players against a server over ENet or WebSocket and measures how much of
 * their traffic arrives and how late. A run happens on threads in this process, or in forked
 * children that send their figures back through pipes to be merged. Each worker thread owns its
 * players and links and shares just a few atomics with the thread that conducts the run: workers
 * report players ready, then the conductor opens the measured time, stops the sending, waits for
 * late arrivals and ends the loops. Latency comes from a clock stamp inside each payload, so
 * sender and receiver must share one machine's clock.
 */
#include "app/load/LoadGenerator.h"

#include <enet/enet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/multiplayer/ByteReader.h"
#include "platform/multiplayer/ByteWriter.h"
#include "platform/multiplayer/EnetTransport.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/RoomServerCore.h"
#include "platform/multiplayer/Transport.h"
#include "platform/multiplayer/WebSocketClientTransport.h"

namespace qm {

namespace {

// An IPv4 header of 20 bytes and a UDP header of 8, added per datagram for the wire figures.
constexpr int kIpUdpHeader = 28;
// With the 8-byte stamp a state's payload is 22 bytes.
constexpr std::size_t kStatePadding = 14;  // a state sample's size beside the stamp
constexpr int kConnectWave = 64;           // handshakes in flight per worker
constexpr int kDrainMs = 500;              // after the measured time, for late arrivals

// The steady clock does not jump when the system time is set, so differences between two readings
// stay valid. Stamps, deadlines and send times all use it.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A player goes from Connecting to Hello when its link is up, to Joining on Welcome and to InRoom
// on Joined. A redirect sends it back to Connecting, and raw mode goes from Connecting straight to
// Joining. Done means the link was lost, not that the run ended normally.
enum class Phase { Connecting, Hello, Joining, InRoom, Done };

// ENet peers hold a plain pointer to their Player, so the vector of players must not grow or move
// once connecting has begun.
struct Player {
  ENetPeer* peer = nullptr;
  int index = 0;  // in its worker; its WebSocket link's too
  int room = 0, seat = 0;
  Phase phase = Phase::Connecting;
  std::int32_t actor = 0;
  // 0 until a joiner has asked for its room, -1 once it has, then the member count the server
  // reported, kept up as others come and go.
  int members = 0;
  // Due times in steady-clock nanoseconds, set when the measured time starts.
  std::int64_t nextState = 0, nextRpc = 0;
  // Sent on to the room's shard: Hello and the request go together there.
  bool redirected = false;
  int hops = 0;
  // Where a redirected ENet player goes once a handshake slot is free.
  ENetAddress redirectTo{};
  // What the server keeps for its seat until told: counted as a client
  // counts (every message after Joined but states), told with the calls.
  bool counting = false;
  std::uint32_t received = 0, acked = 0;
};

// The conducting thread writes the options, flags and times; workers write just ready and failed.
struct Shared {
  const LoadOptions* o = nullptr;
  std::atomic<int> ready{0};
  std::atomic<bool> measuring{false}, stopSending{false}, finished{false}, failed{false};
  // A stamp counts if it lies between these two. A start of 0 means nothing is being measured yet.
  std::atomic<std::int64_t> start{0}, end{0};
};

// The time comes first and the padding after it, so a reader needs just the first 8 bytes whatever
// the size.
Bytes Stamp(std::int64_t t, std::size_t pad) {
  Bytes b;
  ByteWriter w(b);
  w.U64(static_cast<std::uint64_t>(t));
  for (std::size_t i = 0; i < pad; ++i) w.U8(0);
  return b;
}

// One thread's part of the load, always whole rooms, so a room's members share a worker and
// roomMembersIn needs no lock. The totals and samples are plain fields because RunHere reads them
// after joining the thread.
struct Worker {
  Shared& sh;
  int firstRoom, roomCount;
  std::vector<Player> players;
  ENetHost* host = nullptr;
  std::uint64_t sent = 0, expected = 0, delivered = 0, errors = 0, redirects = 0;
  std::string firstError;
  std::vector<float> latencies, holds, beyond;
  std::uint32_t dgOut0 = 0, dgIn0 = 0, bytesOut0 = 0, bytesIn0 = 0;
  std::uint64_t dgOut = 0, dgIn = 0, bytesOut = 0, bytesIn = 0;
  bool countedReady = false;
  std::vector<int> roomMembersIn;  // players of each room that are in it
  // WebSocket players: one link each, in player order.
  std::vector<std::unique_ptr<WebSocketClientTransport>> links;
  std::vector<TransportEvent> events;
  ENetAddress server{};  // the ENet players' host
  int awaitingRedirect = 0;  // ENet players sent on, not yet dialling
  // Negative until taken.
  double cpuAtStart = -1, cpuAtEnd = -1;

  // Reads the calling thread's own CPU time, so it tells about a worker only when called on that
  // worker's thread.
  static double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  }
  // Called every turn of the loop: the CPU clock at the measured time's ends.
  void NoteCpu() {
    // Each reading is taken once, on the first turn after its flag changes. The end is not read
    // without a start, so the two make a pair or the figure is left out.
    if (cpuAtStart < 0 && sh.measuring.load()) cpuAtStart = ThreadCpu();
    if (cpuAtEnd < 0 && cpuAtStart >= 0 && sh.stopSending.load()) cpuAtEnd = ThreadCpu();
  }

  Worker(Shared& s, int first, int count) : sh(s), firstRoom(first), roomCount(count) {}

  // Counts every error but keeps just the first text: a thousand alike failures cost no more
  // memory than one.
  void Error(const std::string& e) {
    errors++;
    if (firstError.empty()) firstError = e;
  }

  // Appends rather than adds: GCC 12 warns falsely on "literal" + string.
  static std::string RoomName(int room) {
    // Room 12 becomes "L12Q". Room numbers run on across workers and processes, so the names do
    // not clash within a run.
    std::string s("L");
    s.append(std::to_string(room)).push_back('Q');
    return s;
  }
  static std::string PlayerName(const Player& p) {
    // Room 12, seat 3 becomes "Load12-3".
    std::string s("Load");
    s.append(std::to_string(p.room)).append("-").append(std::to_string(p.seat));
    return s;
  }

  // Packs the messages into one or more packets and hands them to the player's link. A worker has
  // links only in a WebSocket run, so an empty list means ENet.
  void Send(Player& p, Channel ch, std::initializer_list<Message> ms) {
    PacketWriter w;
    for (auto& m : ms) w.Add(m);
    for (auto& packet : w.Take()) {
      if (!links.empty()) {
        links[static_cast<std::size_t>(p.index)]->Send(kServerPeer, ch, packet);
        continue;
      }
      ENetPacket* ep = enet_packet_create(packet.data(), packet.size(), ch == Channel::Reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
      // Reliable packets go on channel 0 and the others on channel 1. ENet owns a packet once it
      // is queued; when queueing fails it is still ours to destroy.
      if (enet_peer_send(p.peer, ch == Channel::Reliable ? 0 : 1, ep) != 0) enet_packet_destroy(ep);
    }
  }

  // Passes a view of ENet's bytes without copying them, so the caller destroys the packet only
  // after this returns.
  void OnReceive(Player& p, const ENetPacket* packet) { OnReceive(p, {packet->data, packet->dataLength}); }
  // Sorts a packet's messages: a stamped one is measured and ends here, any other goes to
  // OnControl. One packet that cannot be decoded is one error, and none of its messages are used.
  void OnReceive(Player& p, std::span<const std::uint8_t> data) {
    std::vector<Message> ms;
    if (DecodePacket(data, ms) != PacketError::None) {
      Error("undecodable packet");
      return;
    }
    // Taken once per packet, so a message late in a batch is not charged for the handling of those
    // before it.
    const std::int64_t now = NowNs();
    for (auto& m : ms) {
      // Counted before the stamp is looked at, because stamped calls are part of what the server
      // keeps too. Joined itself only resets the count.
      if (std::holds_alternative<msg::Joined>(m)) {
        p.counting = true;
        p.received = p.acked = 0;
      } else if (p.counting && !std::holds_alternative<msg::StateFrom>(m)) {
        p.received++;
      }
      // The stamp is the start of a state's payload, or a call's first argument if that holds
      // bytes. An empty stamp marks a control message.
      std::span<const std::uint8_t> stamp;
      if (auto* s = std::get_if<msg::StateFrom>(&m)) stamp = s->payload;
      else if (auto* s2 = std::get_if<msg::State>(&m)) stamp = s2->payload;
      else if (auto* r = std::get_if<msg::RpcFrom>(&m); r && !r->args.empty()) {
        if (auto* b = std::get_if<Bytes>(&r->args[0])) stamp = *b;
      } else if (auto* r2 = std::get_if<msg::Rpc>(&m); r2 && !r2->args.empty()) {
        if (auto* b = std::get_if<Bytes>(&r2->args[0])) stamp = *b;
      }
      if (!stamp.empty()) {
        ByteReader rd(stamp);
        auto t = static_cast<std::int64_t>(rd.U64());
        // What matters is when a message was sent, not when it came: one sent 1 ms before the end
        // and received 20 ms later still counts. Stamps from outside the measured time are dropped
        // without an error.
        if (rd.ok() && t >= sh.start.load() && sh.start.load() != 0 && t <= sh.end.load()) {
          delivered++;
          latencies.push_back(static_cast<float>((now - t) / 1e6));
          // The split needs ENet's peer id, so WebSocket players, which have no peer, add to the
          // latencies alone.
          if (sh.o->relayTick > 0 && p.peer) SplitHold(p, t, now);
        }
        continue;
      }
      OnControl(p, m);
    }
  }

  // The server's peer id for this player is ENet's outgoing peer id here.
  void SplitHold(const Player& p, std::int64_t sentNs, std::int64_t nowNs) {
    // The split works in seconds, the samples are kept in milliseconds. Both vectors get one entry
    // per call and so stay the same length, which the pipe format relies on.
    const RelaySplit s = SplitRelayLatency(p.peer->outgoingPeerID, sh.o->relayTick, static_cast<double>(sentNs) / 1e9,
                                           static_cast<double>(nowNs) / 1e9);
    holds.push_back(static_cast<float>(s.hold * 1e3));
    beyond.push_back(static_cast<float>(s.beyond * 1e3));
  }

  // The shard a player dials first: the creator its room's, the others the
  // next ones, so joins cross shards and redirects are followed.
  std::uint16_t FirstPort(const Player& p) const {
    const LoadOptions& o = *sh.o;
    // With 3 shards, room 4's creator dials port + 1, seat 1 port + 2 and seat 2 port + 0. A shard
    // count of 0 is treated as 1, which avoids a division by zero.
    return static_cast<std::uint16_t>(o.port + (p.room + p.seat) % std::max(1, o.shards));
  }

  // Seat 0 creates the room and the others join it by the same name. The room's size travels as
  // one byte.
  Message Request(const Player& p) const {
    if (p.seat == 0) return msg::CreateRoom{RoomName(p.room), static_cast<std::uint8_t>(sh.o->players)};
    return msg::JoinRoom{RoomName(p.room)};
  }

  // A new link to the room's shard; the old one is closed.
  void Follow(Player& p, const msg::Redirect& r) {
    const LoadOptions& o = *sh.o;
    redirects++;
    // Three redirects are followed; a fourth, or a port outside 1 to 65535, is an error and leaves
    // the player on its old link. The hop limit keeps shards that point at each other from sending
    // a player round forever.
    if (++p.hops > 3 || r.port == 0 || r.port > 65535) {
      Error("redirected too often or nowhere");
      return;
    }
    p.redirected = true;
    p.phase = Phase::Connecting;
    // A redirect without a host means another port on the same machine.
    const std::string target = r.host.empty() ? o.host : r.host;
    if (!links.empty()) {
      if (r.webPort == 0) return Error("redirected to a shard without a web port");
      // Assigning the new link destroys the old one. The player keeps its index, so players and
      // links still match.
      links[static_cast<std::size_t>(p.index)] =
          WebSocketClientTransport::Connect(target, static_cast<std::uint16_t>(r.webPort), o.path);
      return;
    }
    // Cleared before the disconnect, so that whatever the old peer still delivers, its own
    // disconnect event included, is not taken for this player's.
    p.peer->data = nullptr;
    // The old peer first sends what is queued and then closes.
    enet_peer_disconnect_later(p.peer, 0);
    p.peer = nullptr;
    // Dialled in the same waves as first connections: hundreds of joiners
    // sent on at once would overflow the loopback buffers with handshakes.
    enet_address_set_host(&p.redirectTo, target.c_str());
    p.redirectTo.port = static_cast<std::uint16_t>(r.port);
    // connectMore finds the player by its missing peer, the redirected mark and the Connecting
    // phase, and dials redirectTo.
    awaitingRedirect++;
  }

  // The link is up: Hello, and after a redirect the request with it.
  void Greet(Player& p) {
    // A redirected player skips the Hello phase: it does not wait for Welcome, and OnControl
    // ignores that Welcome when it comes.
    p.phase = p.redirected ? Phase::Joining : Phase::Hello;
    if (p.redirected) Send(p, Channel::Reliable, {msg::Hello{"1.0", PlayerName(p)}, Request(p)});
    else Send(p, Channel::Reliable, {msg::Hello{"1.0", PlayerName(p)}});
  }

  void OnControl(Player& p, const Message& m) {
    if (std::holds_alternative<msg::Welcome>(m)) {
      if (p.redirected) return;  // its request is on its way
      p.phase = Phase::Joining;
      // The creator asks at once. Joiners wait in this phase until JoinWaiting sees that their
      // room exists.
      if (p.seat == 0) Send(p, Channel::Reliable, {Request(p)});
    } else if (auto* rd = std::get_if<msg::Redirect>(&m)) {
      Follow(p, *rd);
    } else if (auto* j = std::get_if<msg::Joined>(&m)) {
      p.phase = Phase::InRoom;
      p.actor = j->localActor;
      p.members = static_cast<int>(j->members.size());
      // The first count for a room, normally its creator's, is what lets JoinWaiting send the
      // others.
      roomMembersIn[p.room - firstRoom]++;
      if (p.seat == 0)
        Send(p, Channel::Reliable, {msg::SetProperties{{{"map", std::string("Arena")}, {"gamemode", 0}, {"gamemodeprop", 5}}}});
      // The view id comes from the actor number, which is known only from Joined. SendDue sends
      // its states for this same id, so the two formulas must stay alike.
      Send(p, Channel::Reliable, {msg::Create{p.actor * kViewIdsPerActor + 1, 1, "Load/Avatar", {}, 0}});
    } else if (std::holds_alternative<msg::MemberJoined>(m)) {
      p.members++;
    } else if (std::holds_alternative<msg::MemberLeft>(m)) {
      p.members--;
    } else if (auto* f = std::get_if<msg::JoinFailed>(&m)) {
      // A failure is counted but the phase stays, so the worker does not become ready and the
      // setup wait runs to its timeout.
      Error("join failed: " + f->message);
    } else if (auto* cf = std::get_if<msg::CreateFailed>(&m)) {
      Error("create failed: " + cf->message);
    } else if (auto* r = std::get_if<msg::Refused>(&m)) {
      Error("refused: " + r->message);
    }
  }

  // Being in the room is enough in raw mode, which keeps no member counts. Otherwise each player
  // must also have seen the whole room: in a room of 4, one player that knows of 3 members holds
  // back its entire worker.
  bool AllReady() const {
    const LoadOptions& o = *sh.o;
    for (auto& p : players) {
      if (o.raw ? p.phase != Phase::InRoom : (p.phase != Phase::InRoom || p.members != o.players)) return false;
    }
    return true;
  }

  // Joiners go in once their room's creator is in.
  void JoinWaiting() {
    for (auto& p : players)
      if (p.phase == Phase::Joining && p.seat > 0 && roomMembersIn[p.room - firstRoom] >= 1 && p.members == 0) {
        // Later turns skip the player because of this value. It lasts through a redirect, after
        // which Greet sends the request itself.
        p.members = -1;  // asked
        Send(p, Channel::Reliable, {msg::JoinRoom{RoomName(p.room)}});
      }
  }

  // Sends at most one state and one call per player in a turn. A period of 0 turns that kind off.
  void SendDue(std::int64_t now, std::int64_t statePeriod, std::int64_t rpcPeriod) {
    const LoadOptions& o = *sh.o;
    for (auto& p : players) {
      if (p.phase != Phase::InRoom) continue;
      const int others = o.players - 1;
      if (statePeriod && now >= p.nextState) {
        // Moved on by the period and not set from now, so a late turn does not lower the rate.
        // With a period of 100 ms, a send due at 0 but made at 130 leaves the next due at 100, and
        // it goes out on the next turn.
        p.nextState += statePeriod;
        // The stamp is read afresh for each message: using now would charge a player for the time
        // spent sending for those before it.
        Send(p, Channel::Unreliable, {msg::State{p.actor * kViewIdsPerActor + 1, Stamp(NowNs(), kStatePadding)}});
        sent++;
        // Each message should reach all the others in the room, so one state in a room of 4 adds 3
        // expected deliveries. The delivery ratio is measured against this sum.
        expected += static_cast<std::uint64_t>(others);
      }
      if (rpcPeriod && now >= p.nextRpc) {
        p.nextRpc += rpcPeriod;
        const msg::Rpc call{1, RpcTarget::Others, 0, "Hit", {Stamp(NowNs(), 0), std::int32_t{p.seat}}};
        // The acknowledgement rides in the call's packet and is sent only if something new has
        // been counted since the last one.
        if (p.received != p.acked) {
          Send(p, Channel::Reliable, {call, msg::Ack{p.received}});
          p.acked = p.received;
        } else {
          Send(p, Channel::Reliable, {call});
        }
        sent++;
        expected += static_cast<std::uint64_t>(others);
      }
    }
  }

  // Must run before the first connection, because peers and links refer to players by address or
  // index.
  void Seat(int n) {
    const LoadOptions& o = *sh.o;
    roomMembersIn.assign(static_cast<std::size_t>(roomCount), 0);
    players.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      Player& p = players[static_cast<std::size_t>(i)];
      p.index = i;
      // With firstRoom 10 and 4 players a room, player 6 gets room 11, seat 2.
      p.room = firstRoom + i / o.players;
      p.seat = i % o.players;
    }
  }

  // The same players over WebSocket, each on a link of its own (the web
  // port takes no raw mode).
  void RunWebSocket() {
    const LoadOptions& o = *sh.o;
    const int n = roomCount * o.players;
    Seat(n);
    // Seeded from the worker's first room, so a run's offsets repeat from one time to the next
    // while workers differ.
    std::mt19937 rng(static_cast<unsigned>(firstRoom * 7919 + 1));
    std::size_t nextConnect = 0;
    // A rate of 20 a second gives a period of 50,000,000 ns.
    const std::int64_t statePeriod = o.rate > 0 ? static_cast<std::int64_t>(1e9 / o.rate) : 0;
    const std::int64_t rpcPeriod = o.rpcRate > 0 ? static_cast<std::int64_t>(1e9 / o.rpcRate) : 0;
    bool started = false;
    TransportStats base;
    while (!sh.finished.load()) {
      NoteCpu();
      int pending = 0;
      // Links are added in player order, so the first links.size() players are those already
      // dialled. A redirected player is Connecting again and takes a place in the wave.
      for (std::size_t i = 0; i < links.size(); ++i) pending += players[i].phase == Phase::Connecting;
      for (; nextConnect < players.size() && pending < kConnectWave; ++nextConnect, ++pending)
        links.push_back(WebSocketClientTransport::Connect(o.host, FirstPort(players[nextConnect]), o.path));
      for (std::size_t i = 0; i < links.size(); ++i) {
        Player& p = players[i];
        events.clear();
        links[i]->Poll(events, 0);
        for (auto& ev : events) {
          if (ev.kind == TransportEvent::Kind::Connected) {
            Greet(p);
          } else if (ev.kind == TransportEvent::Kind::Disconnected) {
            // Losing a link counts as an error only until sending stops; after that the server may
            // close it.
            if (!sh.stopSending.load()) Error("disconnected: " + links[i]->Error());
            p.phase = Phase::Done;
          } else {
            OnReceive(p, ev.data);
          }
        }
      }
      JoinWaiting();
      // A worker reports its players once and all together, so the shared count moves by whole
      // workers.
      if (!countedReady && AllReady()) {
        countedReady = true;
        sh.ready.fetch_add(static_cast<int>(players.size()));
      }
      if (sh.measuring.load() && !sh.stopSending.load()) {
        const std::int64_t now = NowNs();
        if (!started) {
          started = true;
          // Traffic from connecting and joining is taken off by this base, read before the first
          // measured send.
          base = LinkTotals();
          for (auto& p : players) {
            // A random offset within one period spreads the players out; otherwise all of them
            // would send in the same turn, over and over.
            p.nextState = now + (statePeriod ? static_cast<std::int64_t>(rng() % statePeriod) : 0);
            p.nextRpc = now + (rpcPeriod ? static_cast<std::int64_t>(rng() % rpcPeriod) : 0);
          }
        }
        SendDue(now, statePeriod, rpcPeriod);
      }
      // Done outside the measured time too, since joining also sends messages.
      for (auto& l : links) l->Flush();
      // Each link's reader wakes on its own socket; this loop only sends.
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    // Read before the links are cleared, as the counters are in them.
    const TransportStats end = LinkTotals();
    dgOut = end.datagramsSent - base.datagramsSent;
    dgIn = end.datagramsReceived - base.datagramsReceived;
    bytesOut = end.datagramBytesSent - base.datagramBytesSent;
    bytesIn = end.datagramBytesReceived - base.datagramBytesReceived;
    links.clear();
  }

  TransportStats LinkTotals() const {
    TransportStats sum;
    for (auto& l : links) {
      const TransportStats t = l->Stats();
      sum.datagramsSent += t.datagramsSent;
      sum.datagramsReceived += t.datagramsReceived;
      sum.datagramBytesSent += t.datagramBytesSent;
      sum.datagramBytesReceived += t.datagramBytesReceived;
    }
    return sum;
  }

  void Run() {
    const LoadOptions& o = *sh.o;
    if (o.webSocket) return RunWebSocket();
    const int n = roomCount * o.players;
    // A redirected player's old link holds its slot while it closes.
    const int slots = std::min(4095, 2 * n);
    // No address, since this host only dials out. The two channels are the ones Send uses, and the
    // zeros mean no bandwidth limit.
    host = enet_host_create(nullptr, static_cast<std::size_t>(slots), 2, 0, 0);
    if (!host) {
      Error("cannot open a UDP socket");
      // Ends the setup wait early instead of letting it run to the timeout.
      sh.failed = true;
      return;
    }
    // Room for a server's whole batch of replies between two reads.
    enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, 4 << 20);
    enet_address_set_host(&server, o.host.c_str());
    Seat(n);
    std::mt19937 rng(static_cast<unsigned>(firstRoom * 7919 + 1));
    // Connections start in waves: thousands of handshakes at once overflow
    // the loopback socket buffers, and ENet then gives some of them up.
    std::size_t nextConnect = 0;
    // Fills the wave up to kConnectWave handshakes, redirected players first and then new ones, so
    // those already under way finish before more begin.
    auto connectMore = [&] {
      int pending = 0;
      // A player waiting to be dialled after a redirect has no peer and so is not counted as a
      // handshake in flight.
      for (std::size_t i = 0; i < nextConnect; ++i) pending += players[i].peer && players[i].phase == Phase::Connecting;
      for (std::size_t i = 0; i < nextConnect && awaitingRedirect > 0 && pending < kConnectWave; ++i) {
        Player& p = players[i];
        if (p.peer || !p.redirected || p.phase != Phase::Connecting) continue;
        awaitingRedirect--;
        p.peer = enet_host_connect(host, &p.redirectTo, 2, 0);
        if (!p.peer) {
          Error("cannot start connecting");
          continue;
        }
        // The event loop gets from a peer back to its player through this pointer.
        p.peer->data = &p;
        pending++;
      }
      for (; nextConnect < players.size() && pending < kConnectWave; ++nextConnect, ++pending) {
        Player& p = players[nextConnect];
        ENetAddress addr = server;
        // Raw mode dials the base port alone; otherwise the first dial is spread over the shards.
        addr.port = o.raw ? o.port : FirstPort(p);
        p.peer = enet_host_connect(host, &addr, 2, 0);
        if (!p.peer) Error("cannot start connecting");
        else p.peer->data = &p;
      }
    };
    const std::int64_t statePeriod = o.rate > 0 ? static_cast<std::int64_t>(1e9 / o.rate) : 0;
    const std::int64_t rpcPeriod = o.rpcRate > 0 ? static_cast<std::int64_t>(1e9 / o.rpcRate) : 0;
    bool started = false;
    while (!sh.finished.load()) {
      NoteCpu();
      if (nextConnect < players.size() || awaitingRedirect > 0) connectMore();
      ENetEvent ev;
      int wait = 1;
      // Connections start in waves while others play: without this, each
      // wave's first second carries a reliable command to every player.
      SkipBandwidthRetelling(host);
      while (enet_host_service(host, &ev, static_cast<enet_uint32>(wait)) > 0) {
        // The first call may wait up to 1 ms, which paces the loop. Once an event has come, the
        // rest are drained without waiting, so sends that are due are not held up.
        wait = 0;
        SkipBandwidthRetelling(host);
        Player* p = static_cast<Player*>(ev.peer->data);
        // The old peer of a redirected player has no player any more. Its packets must still be
        // destroyed here or they would leak.
        if (!p) {
          if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
          continue;
        }
        if (ev.type == ENET_EVENT_TYPE_CONNECT) {
          // A deceleration of 0 keeps ENet from throttling when round trips grow. Otherwise it
          // would drop unreliable packets on the sending side, and they would look like losses on
          // the way.
          enet_peer_throttle_configure(ev.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
          if (o.raw) {
            Bytes g;
            // In raw mode the room number alone, as four bytes sent reliably, puts the player into
            // its group.
            ByteWriter(g).U32(static_cast<std::uint32_t>(p->room));
            ENetPacket* ep = enet_packet_create(g.data(), g.size(), ENET_PACKET_FLAG_RELIABLE);
            enet_peer_send(p->peer, 0, ep);
            p->phase = Phase::Joining;  // in once the forwarder has acknowledged it
          } else {
            Greet(*p);
          }
        } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
          if (!sh.stopSending.load()) Error("disconnected");
          p->phase = Phase::Done;
        } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          OnReceive(*p, ev.packet);
          enet_packet_destroy(ev.packet);
        }
      }
      // The two lists hold reliable commands sent but not yet acknowledged and commands not yet
      // sent, so the group packet has arrived once both are empty.
      if (o.raw) {
        // Before that, a group packet lost in a storm of handshakes would let
        // the player's first state updates reach the forwarder ahead of it.
        for (auto& p : players)
          if (p.phase == Phase::Joining && enet_list_empty(&p.peer->sentReliableCommands) &&
              enet_list_empty(&p.peer->outgoingCommands))
            p.phase = Phase::InRoom;
      } else {
        JoinWaiting();
      }
      if (!countedReady && AllReady()) {
        countedReady = true;
        sh.ready.fetch_add(static_cast<int>(players.size()));
      }
      // Before and after the measured time the loop still receives and flushes, which lets players
      // join and late messages be counted; it just starts no new load.
      if (!sh.measuring.load() || sh.stopSending.load()) {
        enet_host_flush(host);
        continue;
      }
      const std::int64_t now = NowNs();
      if (!started) {
        started = true;
        // ENet's counters run from the creation of the host, so the setup's traffic is taken off
        // by these readings.
        dgOut0 = host->totalSentPackets;
        dgIn0 = host->totalReceivedPackets;
        bytesOut0 = host->totalSentData;
        bytesIn0 = host->totalReceivedData;
        for (auto& p : players) {
          p.nextState = now + (statePeriod ? static_cast<std::int64_t>(rng() % statePeriod) : 0);
          p.nextRpc = now + (rpcPeriod ? static_cast<std::int64_t>(rng() % rpcPeriod) : 0);
        }
      }
      SendDue(now, statePeriod, rpcPeriod);
      enet_host_flush(host);
    }
    // The counters are 32 bits wide and the subtraction is unsigned, so the difference stays right
    // even if a counter wraps once in between.
    dgOut = host->totalSentPackets - dgOut0;
    dgIn = host->totalReceivedPackets - dgIn0;
    bytesOut = host->totalSentData - bytesOut0;
    bytesIn = host->totalReceivedData - bytesIn0;
    // Tells the server at once that the players are gone, without waiting for an answer. Players
    // whose link is already lost are skipped.
    for (auto& p : players)
      if (p.peer && p.phase != Phase::Done) enet_peer_disconnect_now(p.peer, 0);
    enet_host_flush(host);
    enet_host_destroy(host);
  }
};

// Picks one sample without interpolating: of 250 values, 0.99 takes index 247 and 0.5 index 125.
// It reorders the vector, so callers must not rely on the order of samples afterwards. No samples
// give 0.
double Percentile(std::vector<float>& v, double q) {
  if (v.empty()) return 0;
  std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// Used for one process's figures and again for the merged ones, so both follow the same
// definition.
void SplitFigures(LoadReport& r, std::vector<float>& holds, std::vector<float>& beyond) {
  r.holdP50Ms = Percentile(holds, 0.50);
  r.holdP99Ms = Percentile(holds, 0.99);
  r.beyondP50Ms = Percentile(beyond, 0.50);
  r.beyondP99Ms = Percentile(beyond, 0.99);
  r.beyondMaxMs = beyond.empty() ? 0 : *std::max_element(beyond.begin(), beyond.end());
}

}  // namespace

std::string LoadReport::ToJson() const {
  // snprintf cuts off whatever does not fit. The arguments must keep the order of the format, and
  // firstError is left out, so no text needs escaping.
  char buf[1280];
  std::snprintf(buf, sizeof buf,
                "{\"players\":%d,\"ready\":%d,\"seconds\":%.2f,\"msgs_out_per_s\":%.1f,\"msgs_in_per_s\":%.1f,"
                "\"datagrams_out_per_s\":%.1f,\"datagrams_in_per_s\":%.1f,\"sent\":%llu,\"expected\":%llu,"
                "\"delivered\":%llu,\"delivery_ratio\":%.5f,\"latency_ms\":{\"p50\":%.3f,\"p99\":%.3f,\"max\":%.3f},"
                "\"hold_ms\":{\"p50\":%.3f,\"p99\":%.3f},\"beyond_hold_ms\":{\"p50\":%.3f,\"p99\":%.3f,\"max\":%.3f},"
                "\"bytes_per_player_per_s\":{\"up\":%.1f,\"down\":%.1f,\"up_with_ip_udp\":%.1f,\"down_with_ip_udp\":%.1f},"
                "\"errors\":%llu,\"redirects\":%llu,\"processes\":%d,\"generator_busy\":%.2f}",
                players, ready, seconds, msgsOutPerSec, msgsInPerSec, datagramsOutPerSec, datagramsInPerSec,
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(expected),
                static_cast<unsigned long long>(delivered), deliveryRatio, latencyP50Ms, latencyP99Ms, latencyMaxMs,
                holdP50Ms, holdP99Ms, beyondP50Ms, beyondP99Ms, beyondMaxMs,
                bytesUpPerPlayer, bytesDownPerPlayer, wireBytesUpPerPlayer, wireBytesDownPerPlayer,
                static_cast<unsigned long long>(errors), static_cast<unsigned long long>(redirects), processes,
                generatorBusy);
  return buf;
}

namespace {

// One process's share: its players, its threads, its report.
LoadShare RunHere(const LoadOptions& o, const std::function<void()>& beforeStart) {
  static std::once_flag once;
  std::call_once(once, [] { enet_initialize(); });
  Shared sh;
  sh.o = &o;
  // Without a given number, one thread per 250 rooms, rounded up and kept between 1 and 8: 600
  // rooms get 3.
  int threads = o.threads > 0 ? o.threads : std::clamp((o.rooms + 249) / 250, 1, 8);
  // A thread's smallest share is one room, so more threads than rooms would leave some idle.
  threads = std::min(threads, std::max(1, o.rooms));
  std::vector<std::unique_ptr<Worker>> workers;
  int first = o.firstRoom;
  for (int t = 0; t < threads; ++t) {
    // The remainder goes to the first workers: 10 rooms on 4 threads make 3, 3, 2 and 2.
    int count = o.rooms / threads + (t < o.rooms % threads ? 1 : 0);
    workers.push_back(std::make_unique<Worker>(sh, first, count));
    first += count;
  }
  std::vector<std::thread> ts;
  // The lambda refers to an element of workers, so that vector must not change while the threads
  // run.
  for (auto& w : workers) ts.emplace_back([&w] { w->Run(); });

  const int total = o.rooms * o.players;
  const std::int64_t setupUntil = NowNs() + static_cast<std::int64_t>(o.setupTimeout * 1e9);
  // The wait ends when all are ready, when time is up or when a worker has no socket. The run goes
  // on in each case, and missing players are added to the errors below.
  while (sh.ready.load() < total && NowNs() < setupUntil && !sh.failed.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Let the last creations settle before the clock starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(o.raw ? 300 : 100));
  if (beforeStart) beforeStart();
  if (o.onMeasureStart) o.onMeasureStart();
  // Start and an open end are stored before measuring is set, so a worker that sees the flag also
  // finds valid limits for its stamps.
  sh.start = NowNs();
  sh.end = std::numeric_limits<std::int64_t>::max();
  sh.measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  // The real end replaces the open one before sending stops, so a stamp made after it is outside
  // the measured time.
  sh.end = NowNs();
  sh.stopSending = true;
  // Late arrivals of the measured time still count.
  std::this_thread::sleep_for(std::chrono::milliseconds(kDrainMs));
  if (o.onMeasureEnd) o.onMeasureEnd();
  // Set after the drain, since the workers stop receiving as soon as they see it. Their results
  // are read only after the joins.
  sh.finished = true;
  for (auto& t : ts) t.join();

  LoadShare share;
  LoadReport& r = share.report;
  r.players = total;
  r.ready = sh.ready.load();
  // The time really measured, which can be a little longer than the time asked for.
  r.seconds = (sh.end.load() - sh.start.load()) / 1e9;
  std::vector<float>& lat = share.latencies;
  std::uint64_t dgOut = 0, dgIn = 0, bOut = 0, bIn = 0;
  for (auto& w : workers) {
    r.sent += w->sent;
    r.expected += w->expected;
    r.delivered += w->delivered;
    r.errors += w->errors;
    r.redirects += w->redirects;
    // The busiest thread decides: 4.5 s of CPU in 5 s measured gives 0.9. Near 1 the generator
    // itself is the limit, and the latencies say less about the server.
    if (w->cpuAtStart >= 0 && w->cpuAtEnd >= 0 && r.seconds > 0)
      r.generatorBusy = std::max(r.generatorBusy, (w->cpuAtEnd - w->cpuAtStart) / r.seconds);
    if (r.firstError.empty()) r.firstError = w->firstError;
    dgOut += w->dgOut;
    dgIn += w->dgIn;
    bOut += w->bytesOut;
    bIn += w->bytesIn;
    lat.insert(lat.end(), w->latencies.begin(), w->latencies.end());
    share.holds.insert(share.holds.end(), w->holds.begin(), w->holds.end());
    share.beyond.insert(share.beyond.end(), w->beyond.begin(), w->beyond.end());
  }
  if (r.ready < total) {
    // Each player that did not get ready is one more error, so a run that is short of players
    // cannot look like a clean one.
    r.errors += static_cast<std::uint64_t>(total - r.ready);
    if (r.firstError.empty()) r.firstError = "not every player got into its room in time";
  }
  // Counters cover the measured time plus the drain.
  const double span = r.seconds + kDrainMs / 1000.0;
  r.msgsOutPerSec = r.sent / r.seconds;
  r.msgsInPerSec = r.delivered / r.seconds;
  r.datagramsOutPerSec = dgOut / span;
  r.datagramsInPerSec = dgIn / span;
  r.deliveryRatio = r.expected ? static_cast<double>(r.delivered) / static_cast<double>(r.expected) : 0;
  r.latencyP50Ms = Percentile(lat, 0.50);
  r.latencyP99Ms = Percentile(lat, 0.99);
  r.latencyMaxMs = lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end());
  SplitFigures(r, share.holds, share.beyond);
  // Player-seconds: 100 players over 10.5 s make 1050. The 1 avoids a division by zero when there
  // are no players.
  const double perPlayer = total > 0 ? span * total : 1;
  r.bytesUpPerPlayer = bOut / perPlayer;
  r.bytesDownPerPlayer = bIn / perPlayer;
  // 100 datagrams with 5000 bytes of payload count as 7800 bytes on the wire.
  r.wireBytesUpPerPlayer = (bOut + kIpUdpHeader * dgOut) / perPlayer;
  r.wireBytesDownPerPlayer = (bIn + kIpUdpHeader * dgIn) / perPlayer;
  return share;
}

// ---- a load split over child processes: each runs its rooms on threads of
// its own, and they all start measuring at once.

// The numbers of a report as they cross the pipe; the first error and the
// latencies follow it.
struct WireReport {
  int players, ready;
  double seconds;
  std::uint64_t sent, expected, delivered, errors, redirects;
  double msgsOutPerSec, msgsInPerSec, datagramsOutPerSec, datagramsInPerSec, deliveryRatio;
  double latencyP50Ms, latencyP99Ms, latencyMaxMs, beyondMaxMs;
  double bytesUpPerPlayer, bytesDownPerPlayer, wireBytesUpPerPlayer, wireBytesDownPerPlayer;
  double generatorBusy;
  // One splitCount serves both holds and beyond, which are equally long.
  std::uint64_t errorLength, latencyCount, splitCount;
};

// A pipe may take less than it is given, so this goes on until everything is written. An
// interrupted call is tried again; any other failure returns false.
bool WriteAll(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Blocks until n bytes have come. The other end closing before that counts as failure, which is
// how the parent notices a dead child.
bool ReadAll(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t k = read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// The order of the parts must match ReceiveShare. It stops at the first failed write, and the
// parent then finds the share too short and counts it as lost.
void SendShare(int fd, const LoadShare& s) {
  const LoadReport& r = s.report;
  WireReport w{r.players, r.ready, r.seconds, r.sent, r.expected, r.delivered, r.errors, r.redirects, r.msgsOutPerSec,
               r.msgsInPerSec, r.datagramsOutPerSec, r.datagramsInPerSec, r.deliveryRatio, r.latencyP50Ms,
               r.latencyP99Ms, r.latencyMaxMs, r.beyondMaxMs, r.bytesUpPerPlayer, r.bytesDownPerPlayer, r.wireBytesUpPerPlayer,
               r.wireBytesDownPerPlayer, r.generatorBusy, r.firstError.size(), s.latencies.size(), s.holds.size()};
  if (!WriteAll(fd, &w, sizeof w)) return;
  if (!WriteAll(fd, r.firstError.data(), r.firstError.size())) return;
  if (!WriteAll(fd, s.latencies.data(), s.latencies.size() * sizeof(float))) return;
  if (!WriteAll(fd, s.holds.data(), s.holds.size() * sizeof(float))) return;
  WriteAll(fd, s.beyond.data(), s.beyond.size() * sizeof(float));
}

// Reads the fixed part first and checks its lengths before anything is sized by them. The split
// count cannot exceed the latency count, because a split is recorded only along with a latency.
bool ReceiveShare(int fd, LoadShare& s) {
  WireReport w{};
  if (!ReadAll(fd, &w, sizeof w)) return false;
  // A child is ours, but a torn pipe must not make us allocate wildly.
  if (w.errorLength > 4096 || w.latencyCount > (1u << 28) || w.splitCount > w.latencyCount) return false;
  LoadReport& r = s.report;
  r.players = w.players;
  r.ready = w.ready;
  r.seconds = w.seconds;
  r.sent = w.sent;
  r.expected = w.expected;
  r.delivered = w.delivered;
  r.errors = w.errors;
  r.redirects = w.redirects;
  r.msgsOutPerSec = w.msgsOutPerSec;
  r.msgsInPerSec = w.msgsInPerSec;
  r.datagramsOutPerSec = w.datagramsOutPerSec;
  r.datagramsInPerSec = w.datagramsInPerSec;
  r.deliveryRatio = w.deliveryRatio;
  r.latencyP50Ms = w.latencyP50Ms;
  r.latencyP99Ms = w.latencyP99Ms;
  r.latencyMaxMs = w.latencyMaxMs;
  r.beyondMaxMs = w.beyondMaxMs;
  r.bytesUpPerPlayer = w.bytesUpPerPlayer;
  r.bytesDownPerPlayer = w.bytesDownPerPlayer;
  r.wireBytesUpPerPlayer = w.wireBytesUpPerPlayer;
  r.wireBytesDownPerPlayer = w.wireBytesDownPerPlayer;
  r.generatorBusy = w.generatorBusy;
  // Sized before the reads below, which write straight into these buffers.
  r.firstError.resize(w.errorLength);
  s.latencies.resize(w.latencyCount);
  s.holds.resize(w.splitCount);
  s.beyond.resize(w.splitCount);
  return ReadAll(fd, r.firstError.data(), w.errorLength) &&
         ReadAll(fd, s.latencies.data(), w.latencyCount * sizeof(float)) &&
         ReadAll(fd, s.holds.data(), w.splitCount * sizeof(float)) &&
         ReadAll(fd, s.beyond.data(), w.splitCount * sizeof(float));
}

// The parent's view of a child: its own ends of the two pipes, and how many players are lost if
// the child fails.
struct ChildLoad {
  pid_t pid = -1;
  int toChild = -1, fromChild = -1;
  int players = 0;
};

// In the child: its share of the rooms, a word to the parent when its
// players are in ('r') and when its measured time is over ('e'), then its
// share. Starts measuring on the parent's 'g'.
[[noreturn]] void ServeShare(LoadOptions o, int toParent, int fromParent) {
  // The parent calls the caller's start and end hooks once for the whole run, so a child must not
  // call them again.
  o.onMeasureStart = nullptr;
  o.onMeasureEnd = [toParent] { WriteAll(toParent, "e", 1); };
  LoadShare share = RunHere(o, [toParent, fromParent] {
    char go = 0;
    if (WriteAll(toParent, "r", 1)) ReadAll(fromParent, &go, 1);
  });
  SendShare(toParent, share);
  // Leaves without running exit handlers or flushing stdio buffers, both of which are copies of
  // the parent's.
  _exit(0);
}

// Blocks for one byte; false if the child has gone or sent something else.
bool Expect(int fd, char want) {
  char c = 0;
  return ReadAll(fd, &c, 1) && c == want;
}

// Forks the children, takes them through ready, go and end together, then collects and merges
// their shares. If a pipe or fork fails, the run goes on with the children already started.
LoadReport RunSplit(const LoadOptions& o, int processes) {
  const int n = std::min(processes, o.rooms);
  std::vector<ChildLoad> children;
  int first = o.firstRoom;
  for (int i = 0; i < n; ++i) {
    LoadOptions part = o;
    part.processes = 1;
    // 7 rooms on 3 processes make 3, 2 and 2. The running first room keeps the names apart on the
    // server.
    part.rooms = o.rooms / n + (i < o.rooms % n ? 1 : 0);
    part.firstRoom = first;
    // A given thread count is divided: 8 over 3 processes is 2 each, and at least 1. Left at 0,
    // each child chooses from its own rooms.
    part.threads = o.threads > 0 ? std::max(1, o.threads / n) : 0;
    first += part.rooms;
    // down carries bytes from parent to child, up from child to parent.
    int down[2], up[2];
    if (pipe(down) != 0) break;
    if (pipe(up) != 0) {
      close(down[0]);
      close(down[1]);
      break;
    }
    // Buffered output would otherwise be copied into the child as well.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(down[1]);
      close(up[0]);
      // The child inherits the parent's ends for its older siblings. Left open here, they would
      // hide from a sibling that the parent had closed its pipes.
      for (auto& c : children) {
        close(c.toChild);
        close(c.fromChild);
      }
      ServeShare(part, up[1], down[0]);
    }
    // The parent must drop the child's ends, or reading from a dead child would block instead of
    // ending.
    close(down[0]);
    close(up[1]);
    if (pid < 0) {
      close(down[1]);
      close(up[0]);
      break;
    }
    children.push_back({pid, down[1], up[0], part.rooms * part.players});
  }
  std::vector<bool> alive(children.size());
  // All children are heard before any is told to go, so the slowest setup sets the common start. A
  // child that dies is marked and skipped from here on.
  for (std::size_t i = 0; i < children.size(); ++i) alive[i] = Expect(children[i].fromChild, 'r');
  if (o.onMeasureStart) o.onMeasureStart();
  for (std::size_t i = 0; i < children.size(); ++i)
    if (alive[i]) alive[i] = WriteAll(children[i].toChild, "g", 1);
  for (std::size_t i = 0; i < children.size(); ++i)
    if (alive[i]) alive[i] = Expect(children[i].fromChild, 'e');
  if (o.onMeasureEnd) o.onMeasureEnd();

  std::vector<LoadShare> shares;
  // Starts with every player and goes down with each share received, so it also covers children
  // that were never started. If one child of 500 players dies, 500 remain.
  int lost = o.rooms * o.players;
  for (std::size_t i = 0; i < children.size(); ++i) {
    LoadShare s;
    // Shares are read one child after another; a later child with much to send waits in its writes
    // until its turn.
    if (alive[i] && ReceiveShare(children[i].fromChild, s)) {
      lost -= children[i].players;
      shares.push_back(std::move(s));
    }
    // Closed before the wait: a child still writing a rejected share then fails its write, where
    // otherwise both sides would wait for each other.
    close(children[i].toChild);
    close(children[i].fromChild);
    waitpid(children[i].pid, nullptr, 0);
  }
  LoadReport r = MergeShares(shares);
  r.processes = static_cast<int>(children.size());
  if (lost > 0) {
    // Lost players count as asked for but not ready, each with one error.
    r.players += lost;
    r.errors += static_cast<std::uint64_t>(lost);
    if (r.firstError.empty()) r.firstError = "a generator process failed";
  }
  return r;
}

}  // namespace

// A message the server read after its receiver's place had passed leaves a
// tick later: that tick counts as latency, not as hold.
RelaySplit SplitRelayLatency(std::uint32_t serverPeer, double tick, double sent, double received) {
  const double due = RelayDue(serverPeer, tick, sent);
  // Sent at 10.000, due at 10.020 and received at 10.023 gives a hold of 20 ms and 3 ms beyond.
  // Received at 10.015, before it was due, the whole 15 ms is beyond. The two always add up to the
  // full latency.
  const double hold = received >= due ? due - sent : 0;
  return {hold, received - sent - hold};
}

// Joins shares measured at the same time: counts and rates add up, while the duration and the
// busiest thread take the maximum.
LoadReport MergeShares(std::vector<LoadShare>& shares) {
  LoadReport r;
  std::vector<float> lat, holds, beyond;
  double upBytes = 0, downBytes = 0, upWire = 0, downWire = 0;
  for (auto& s : shares) {
    const LoadReport& p = s.report;
    r.players += p.players;
    r.ready += p.ready;
    r.seconds = std::max(r.seconds, p.seconds);
    r.sent += p.sent;
    r.expected += p.expected;
    r.delivered += p.delivered;
    r.errors += p.errors;
    r.redirects += p.redirects;
    r.generatorBusy = std::max(r.generatorBusy, p.generatorBusy);
    if (r.firstError.empty()) r.firstError = p.firstError;
    r.msgsOutPerSec += p.msgsOutPerSec;
    r.msgsInPerSec += p.msgsInPerSec;
    r.datagramsOutPerSec += p.datagramsOutPerSec;
    r.datagramsInPerSec += p.datagramsInPerSec;
    // Averages are turned back into totals, so larger shares weigh more: 100 players at 50 and 300
    // at 70 give 65, not 60.
    upBytes += p.bytesUpPerPlayer * p.players;
    downBytes += p.bytesDownPerPlayer * p.players;
    upWire += p.wireBytesUpPerPlayer * p.players;
    downWire += p.wireBytesDownPerPlayer * p.players;
    r.latencyMaxMs = std::max(r.latencyMaxMs, p.latencyMaxMs);
    lat.insert(lat.end(), s.latencies.begin(), s.latencies.end());
    holds.insert(holds.end(), s.holds.begin(), s.holds.end());
    beyond.insert(beyond.end(), s.beyond.begin(), s.beyond.end());
  }
  // Percentiles of shares cannot be combined, so they are worked out again from all the samples;
  // this is why the samples cross the pipe.
  SplitFigures(r, holds, beyond);
  r.deliveryRatio = r.expected ? static_cast<double>(r.delivered) / static_cast<double>(r.expected) : 0;
  r.latencyP50Ms = Percentile(lat, 0.50);
  r.latencyP99Ms = Percentile(lat, 0.99);
  if (r.players > 0) {
    r.bytesUpPerPlayer = upBytes / r.players;
    r.bytesDownPerPlayer = downBytes / r.players;
    r.wireBytesUpPerPlayer = upWire / r.players;
    r.wireBytesDownPerPlayer = downWire / r.players;
  }
  return r;
}

// Zero or fewer processes means choosing by load: enough to keep each at kPlayersPerProcess or
// below, from 1 up to 64.
LoadReport RunLoad(const LoadOptions& o) {
  int processes = o.processes;
  if (processes <= 0)
    processes = std::clamp((o.rooms * o.players + LoadOptions::kPlayersPerProcess - 1) / LoadOptions::kPlayersPerProcess, 1, 64);
  // A room is not divided between processes, so a single room runs here whatever number was asked
  // for.
  if (processes > 1 && o.rooms > 1) return RunSplit(o, processes);
  return RunHere(o, nullptr).report;
}

}  // namespace qm
