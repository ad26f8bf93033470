// The room server's logic, with no socket of its own: peers and their
// handshake, rooms keyed by name, actor numbers, the master client, room
// properties, buffered calls, network-created objects and view ownership,
// and the checks that keep one peer from acting for another. Driven by a
// Transport: Step() takes what arrived, handles it in order and sends the
// replies, each peer's replies of one step as one packet per channel.
//
// Authority: the server stamps every relayed message with its sender's
// actor number; state updates, destroys and ownership transfers from a peer
// that does not control the view are dropped and counted, and so are room
// property writes from anyone but the master client and creations at
// places no transform can take. Names are kept as CleanName leaves them. A view is
// controlled by its owner, or by the master client when the owner is gone
// (scene views start owned by the master client).
//
// A message from the peer that controlled a view until moments ago (it
// destroyed it, handed it over, or the view left with its creator) was on
// its way before the peer heard: it is stale, not an attack, and is dropped
// with a debug line and counted apart (staleDropped).
//
// Seats: a member whose link is lost (not one that leaves, quits or is
// closed by the server) stays in the room inactive for the room's seat time
// to live: its actor number, views, objects and buffered calls stay, the
// master role passes at once to the next active member, and the reliable
// messages it misses are kept (within maxReplayBytes / maxReplayMessages)
// to replay in order when it resumes with its seat token. When the time
// runs out, or there is too much to replay, it leaves as a member leaves.
// Members acknowledge what they received, so what was on its way when a
// link died is replayed too.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/multiplayer/MessageLog.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/RoomDirectory.h"
#include "platform/multiplayer/Transport.h"

namespace qm {

// The relay tick of quillmarch-server (a client's embedded server, on
// loopback or in memory, relays at once: no datagram there costs a player
// anything): one datagram per receiver each tick, carrying every remote
// player's latest state once (they send 20 a second) and the calls of the
// tick. A state waits at most one tick, which the copies' playback delay
// (at least 100 ms, 1.5 send periods plus the jitter) takes in its stride.
inline constexpr double kGameRelayTick = 0.05;

// On a relay tick of a server with many peers every peer's sends fall due
// at a place of its own in the tick (by peer id; places a millisecond
// apart), so a tick's datagrams leave spread over it: sent in one burst,
// the last of thousands of receivers would wait for all the others' sends
// (ServerLimits::relaySpreadAbovePeers). The places are fixed on the clock
// the core is stepped with, so a load generator on that clock can tell a
// message's hold (arrival to its receiver's place) from what load adds.
int RelaySlots(double tick);
// The first time >= t at which what is relayed to `peer` falls due.
double RelayDue(PeerId peer, double tick, double t);

struct ServerLimits {
  std::size_t maxPeers = 4096;
  // Per peer and second; messages beyond it are dropped (throttled).
  int maxMessagesPerSecond = 400;
  // Seconds over the limit before the peer is disconnected; four times the
  // limit within one second disconnects at once.
  int floodStrikes = 3;
  int maxBufferedPerSender = 128;
  int maxFailedJoinsPerMinute = 10;
  // Creates, and joins of rooms held elsewhere, that ask the directory, per
  // peer and minute: each costs round trips to a shared store (a fleet's
  // Redis), which one client must not be able to flood.
  int maxDirectoryAsksPerMinute = 30;
  std::size_t maxRoomProperties = 256;
  // Network-created objects one member may hold in a room at once.
  std::size_t maxObjectsPerMember = 64;
  // A connection that has not said hello by then is closed, so silent
  // connections cannot hold the server's slots. As long as ENet's own
  // longest peer timeout: when thousands connect at once, a lost hello is
  // resent after seconds, not milliseconds.
  double helloTimeout = 30.0;
  // Connections from one address at once (UDP transports; 0: no limit).
  std::size_t maxPeersPerHost = 256;
  // Seconds between sends to each peer: what is relayed in between leaves
  // as one datagram per peer, at the peer's place in the tick (RelayDue).
  // 0 sends after every step (the lowest latency); a longer tick trades
  // latency for fewer datagrams. The core defaults to 0; the game's servers
  // run kGameRelayTick.
  double flushInterval = 0;
  // With more peers than this the tick's sends are spread over it, each at
  // its receiver's place (RelayDue); with fewer they leave together at the
  // tick, a burst too short to matter. Back together below half of it.
  std::size_t relaySpreadAbovePeers = 128;
  // Seconds after a view leaves a peer's control in which what that peer
  // still sends for it counts as stale rather than refused: well beyond a
  // round trip and a few resends of the notice.
  double staleGrace = 5.0;
  // The longest seat time to live a room may ask for (seconds; 0: no
  // seats, a lost link leaves at once).
  double maxSeatTtl = 300;
  // What one seat keeps for its member to replay: unacknowledged reliable
  // messages while active, everything it misses while inactive.
  std::size_t maxReplayBytes = 64 * 1024;
  std::size_t maxReplayMessages = 2048;
  // Resumes that fail count with failed joins against maxFailedJoinsPerMinute.
};

struct ServerCounters {
  std::uint64_t peersTotal = 0;
  std::uint64_t messagesIn = 0, messagesOut = 0;
  std::uint64_t packetsIn = 0, packetsOut = 0;
  std::uint64_t bytesIn = 0, bytesOut = 0;
  std::uint64_t roomsCreated = 0, roomsClosed = 0;
  std::uint64_t malformed = 0, oversized = 0, refusedAuthority = 0;
  std::uint64_t throttled = 0, floodDisconnects = 0;
  std::uint64_t failedJoins = 0, joinsThrottled = 0, bufferedRefused = 0;
  std::uint64_t directoryThrottled = 0;
  std::uint64_t helloTimeouts = 0;
  // Sent for a view before the sender heard it had lost it; not refusals.
  std::uint64_t staleDropped = 0;
  std::uint64_t seatsKept = 0, seatsResumed = 0, seatsExpired = 0, seatsOverflowed = 0;
  std::uint64_t resumesRefused = 0, resumesThrottled = 0;
  // Refused creates and joins, indexed by their FailCode.
  static constexpr std::size_t kReasons = 16;
  std::array<std::uint64_t, kReasons> createRefused{}, joinRefused{};
  // Seconds from the step in which messages arrived to the flush that sent
  // what they caused: the server's own share of a relay's latency, on the
  // real clock. On a relay tick, from the time a place's sends fell due to
  // their flush: the tick's hold is chosen, not load, and stays out.
  // relayLatency[i] counts observations up to kRelayBounds[i]; the last
  // slot those above every bound.
  static constexpr std::array<double, 11> kRelayBounds{0.0001, 0.00025, 0.0005, 0.001, 0.002, 0.005,
                                                       0.01,   0.025,   0.05,   0.1,   0.25};
  std::array<std::uint64_t, kRelayBounds.size() + 1> relayLatency{};
  double relayLatencySum = 0;
  // Creates and joins sent to the room's home elsewhere.
  std::uint64_t redirects = 0;
  // Creates and joins refused because the directory could not answer.
  std::uint64_t directoryUnavailable = 0;
};

enum class ServerLogLevel { Debug = 0, Info = 1, Warn = 2 };
using ServerLogFn = std::function<void(ServerLogLevel, const std::string&)>;

class RoomServerCore {
 public:
  explicit RoomServerCore(Transport& transport, ServerLimits limits = {}, ServerLogFn log = {});
  RoomServerCore(const RoomServerCore&) = delete;
  RoomServerCore& operator=(const RoomServerCore&) = delete;

  // `now` is in seconds on any steady clock (it paces the rate limits).
  void Step(double now, int waitMs = 0);
  // On a relay tick with sends pending: the next place's due time, at
  // which the caller should step (reading the socket before then only
  // costs ENet's walks over its peers); else a negative number.
  double NextRelayAt() const;
  // Whether the tick's sends are spread over it now.
  bool Spreading() const { return spread_; }
  // Disconnects every peer; rooms close.
  void CloseAll();
  // Written into every room created from now on as kPublicUrlProperty.
  void SetPublicUrl(std::string url) { publicUrl_ = std::move(url); }
  // Makes this core one home of several: codes are claimed in `directory`,
  // and creates and joins for rooms that live elsewhere are redirected
  // there. Not owned; set before the first step. None: a server alone.
  void SetDirectory(RoomDirectory* directory, RoomHome self);
  // For rooms created from now on (seconds; 0: no seats).
  void SetSeatTtlCap(double seconds) { limits_.maxSeatTtl = seconds; }

  std::size_t PeerCount() const { return peers_.size(); }
  std::size_t RoomCount() const { return rooms_.size(); }
  // Peers that are in a room.
  std::size_t MemberCount() const;
  // What the rooms still hold, for operators and leak checks: network views
  // (ids of created objects and transferred scene views) and buffered calls.
  std::size_t ViewCount() const;
  std::size_t BufferedCallCount() const;
  // Inactive seats in all rooms, and the bytes their replay buffers hold.
  std::size_t InactiveSeatCount() const;
  std::size_t ReplayBytes() const;
  // The seats' own records (names, token, counts), beside their buffers.
  std::size_t SeatRecordBytes() const;
  const ServerCounters& Counters() const { return counters_; }

  struct RoomInfo {
    std::string name, gameVersion;
    std::int32_t master = 0;
    std::vector<std::int32_t> actors;    // active members
    std::vector<std::int32_t> inactive;  // seats kept for lost links
    std::size_t bufferedCalls = 0, objects = 0;
    bool open = true;
  };
  std::optional<RoomInfo> FindRoom(std::string_view name) const;
  // Empty while the books agree (each peer in at most the one room its
  // record names, under its actor number; each room's master a member; no
  // room without members); else what is wrong. For tests and fuzzers.
  std::string CheckConsistency() const;

 private:
  struct Room;
  struct Peer {
    // What each relayed message reads or writes, side by side: with
    // thousands of peers a record is seldom in the cache.
    PeerId id = 0;
    bool hello = false, closing = false;
    bool dirty = false;
    bool overThisWindow = false;
    Room* room = nullptr;
    std::int32_t actor = 0;
    int windowCount = 0, strikes = 0;
    double windowStart = -1;
    std::size_t place = 0;  // where it waits while dirty
    // The last view this peer was found to control, and its room's
    // control epoch then (Room::controlEpoch).
    std::int32_t controlsView = 0;
    std::uint64_t controlsEpoch = 0;
    double nextHeardCheck = 0;  // its seat is looked at no sooner
    PacketWriter reliable, unreliable;

    std::string name, gameVersion, userId;
    double connectedAt = 0;
    std::deque<double> failedJoins;
    std::deque<double> directoryAsks;
    // Creates sent elsewhere: each holds a claim there until it lapses.
    std::deque<double> redirectedCreates;
  };
  // A room's active members in ascending actor number: a handful, walked
  // for every relayed message, so a flat list that points at each one's
  // record (peers_ keeps its nodes where they are).
  struct Member {
    std::int32_t actor = 0;
    PeerId id = 0;  // lets the consistency check find a record that may be gone
    Peer* peer = nullptr;
  };
  class Members {
   public:
    void Set(std::int32_t actor, Peer& p);
    void Erase(std::int32_t actor);
    Peer* Find(std::int32_t actor) const;
    bool Has(std::int32_t actor) const { return Find(actor) != nullptr; }
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    std::vector<Member>::const_iterator begin() const { return list_.begin(); }
    std::vector<Member>::const_iterator end() const { return list_.end(); }

   private:
    std::vector<Member> list_;
  };
  struct NetObject {
    std::int32_t creator = 0, owner = 0;
    std::uint32_t count = 1;
    std::string path;
    Vec3 position;
    float rotation = 0;
  };
  // A view (or an object's views) that left an actor's control.
  struct Moved {
    enum class How { Destroyed, LeftWithCreator, HandedOver };
    std::int32_t first = 0;
    std::uint32_t count = 1;
    std::int32_t from = 0, to = 0;
    How how = How::Destroyed;
    double at = 0;
  };
  struct BufferedCall {
    std::int32_t sender = 0, view = 0;
    Bytes encoded;  // an RpcFrom message
  };
  // Every member's seat, active or not.
  struct Seat {
    std::string token;  // hex; never logged
    std::string name, userId;
    bool inactive = false;
    double endsAt = 0;
    // Reliable messages sent to the member since its Joined, those it has
    // acknowledged, and the ones in between (then what it missed).
    std::uint32_t sent = 0, acked = 0;
    MessageLog kept;  // those after `acked`
    bool overflowed = false;  // some were dropped: no replay is possible
    // The member's room actions taken, and the count it was last told.
    std::uint32_t heard = 0, told = 0;
    double toldAt = 0;
  };
  struct Room {
    // Read for every relayed message, so side by side. controlEpoch
    // changes, to a value no room had before, whenever who may act for a
    // view may change (seats, master, objects, hand-overs): a member's
    // state updates, 20 a second, skip the lookups while it stays.
    Members members;
    std::uint64_t controlEpoch = 0;
    std::string name, gameVersion;
    double seatTtl = 0;
    std::map<std::int32_t, Seat> seats;  // members and inactive seats
    std::map<std::int32_t, std::string> ended;  // why a seat was given up
    std::uint8_t maxPlayers = 0;
    bool open = true;
    std::int32_t nextActor = 1, master = 0;
    PropertyMap props;
    std::vector<BufferedCall> buffered;
    std::map<std::int32_t, NetObject> objects;      // by first view id
    std::map<std::int32_t, std::int32_t> sceneOwners;  // transferred scene views
    std::vector<Moved> moved;  // within the last staleGrace seconds, oldest first
    double createdAt = 0;      // the room's clock starts here
  };

  void HandlePacket(Peer& p, std::span<const std::uint8_t> data);
  // A packet that is refused as a whole still counts against the peer's rate.
  void RefusePacket(Peer& p, std::uint64_t& counter, const std::string& what);
  void CloseSilentPeers();
  bool Admit(Peer& p);
  void Dispatch(Peer& p, const Message& m);

  void On(Peer& p, const msg::Hello& m);
  void On(Peer& p, const msg::SetName& m);
  void On(Peer& p, const msg::CreateRoom& m);
  void On(Peer& p, const msg::JoinRoom& m);
  void On(Peer& p, const msg::LeaveRoom& m);
  void On(Peer& p, const msg::SetProperties& m);
  void On(Peer& p, const msg::SetRoomOpen& m);
  void On(Peer& p, const msg::Rpc& m);
  void On(Peer& p, const msg::Create& m);
  void On(Peer& p, const msg::Destroy& m);
  void On(Peer& p, const msg::Transfer& m);
  void On(Peer& p, const msg::State& m);
  void On(Peer& p, const msg::Resume& m);
  void On(Peer& p, const msg::Ack& m);
  template <class T>
  void On(Peer& p, const T&);  // a server message from a client

  void FailJoin(Peer& p, const std::string& room, FailCode code, const std::string& message);
  // False (and counted) when `p` asked the directory too often this minute.
  bool MayAskDirectory(Peer& p);
  void Redirect(Peer& p, const std::string& room, const RoomHome& home, const char* what);
  void ReportLoad();
  void Enter(Peer& p, Room& r, bool created);
  void Leave(Peer& p);
  // The room's part of a departure, for a member or an ended seat.
  void Depart(Room& r, std::int32_t actor);
  // The link of a member was lost: its seat is kept, or it leaves.
  void Deactivate(Peer& p);
  void EndSeat(Room& r, std::int32_t actor, const std::string& why);
  void ExpireSeats();
  // Tells members how many of their room actions were taken.
  void TellHeard();
  // Tells `p` if what it did changed since it was last told `after` seconds ago.
  void TellHeard(Peer& p, double after);
  void FailResume(Peer& p, FailCode code, const std::string& message, const std::string& why);
  std::string NewToken();
  // The lowest active member, else the lowest inactive seat, else 0.
  std::int32_t NextMaster(const Room& r) const;
  // Keeps a reliable message for a seat to replay.
  void Keep(Room& r, std::int32_t actor, Seat& s, std::span<const std::uint8_t> encoded);
  void KeepForInactive(Room& r, std::span<const std::uint8_t> encoded, std::int32_t except);
  // What a joiner learns after its Joined: the objects, the transferred
  // scene views, the buffered calls.
  void SendRoomState(Peer& p, Room& r);
  // `linkLost`: the transport gave the link up (the seat may be kept).
  void RemovePeer(PeerId id, const std::string& reason, bool linkLost = false);
  // `version`: the packet's version byte, the peer's own when it speaks another.
  void Kick(Peer& p, FailCode code, const std::string& reason, std::uint8_t version = kProtocolVersion);
  void Refuse(Peer& p, const std::string& what);
  void NoteMoved(Room& r, Moved m);
  // True, counted and logged when `p` controlled `view` until moments ago.
  // Hand-overs count for state only: a peer's reliable messages leave in
  // order, so what follows its own hand-over was sent knowing of it.
  bool DropIfStale(Peer& p, std::int32_t view, const std::string& what, bool afterHandOver);

  void ControlChanged(Room& r) { r.controlEpoch = ++controlEpochs_; }
  const NetObject* ObjectOf(const Room& r, std::int32_t view) const;
  // The actor that may act for the view, or 0 for an unknown view.
  std::int32_t Controller(const Room& r, std::int32_t view) const;

  void Send(Peer& p, const Message& m, Channel ch = Channel::Reliable);
  void SendEncoded(Peer& p, std::span<const std::uint8_t> encoded, Channel ch);
  // To every member of the room but `except` (0: to all).
  void Broadcast(Room& r, const Message& m, std::int32_t except, Channel ch = Channel::Reliable);
  // Sends what is due: everything, unless the tick's sends are spread:
  // then the places whose time has come by now_.
  void Flush();
  void SendAll();
  void SendPending(Peer& p);
  std::string Who(const Peer& p) const;
  void Log(ServerLogLevel level, const std::string& text) const;

  Transport& transport_;
  ServerLimits limits_;
  ServerLogFn log_;
  ServerCounters counters_;
  std::string publicUrl_;
  RoomDirectory* directory_ = nullptr;
  RoomHome self_;
  double nextLoadReport_ = 0;
  double now_ = 0;
  // Real-clock time of the earliest arrival not yet flushed; < 0: none.
  double arrivedAt_ = -1;
  double nextSweep_ = 0;
  double nextFlush_ = 0;  // the tick, while its sends leave together
  // The relay tick's places: pending peers by place, and the next place's
  // number (its due time is that times the spacing).
  bool spread_ = false;
  int slots_ = 1;
  double slotSpacing_ = 0;
  std::int64_t nextSlot_ = 0;
  std::size_t pending_ = 0;
  std::vector<std::vector<Peer*>> slotPeers_;
  double stepStartedAt_ = 0;  // real clock
  double nextSeatSweep_ = 0;
  double nextHeard_ = 0;
  std::size_t inactiveSeats_ = 0;
  std::vector<std::pair<std::string, std::int32_t>> overflowedSeats_;  // to end after the step
  std::uint64_t nextUser_ = 1;
  std::uint64_t controlEpochs_ = 0;
  std::uint64_t kicks_ = 0;
  std::size_t awaitingHello_ = 0;  // connected peers yet to say hello
  std::unordered_map<PeerId, Peer> peers_;
  // peers_ by id for the ids a UDP host hands out (below 4,096), so the
  // record of each datagram's sender is one load away.
  std::vector<Peer*> peerIndex_;
  Peer* FindPeer(PeerId id);
  std::map<std::string, Room, std::less<>> rooms_;
  std::vector<TransportEvent> events_;
  std::vector<Message> messages_;
  Bytes scratch_;
};

}  // namespace qm
