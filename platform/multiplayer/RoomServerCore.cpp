/*
 * Runs the rooms of one shard. Step polls the transport, takes each packet through HandlePacket,
 * Admit and Dispatch to an On overload, then closes silent peers, ends overdue seats and sends
 * what was queued. A peer is a link and a seat is a place in a room, which can outlive its link
 * when the room has a seat time. Reliable messages to a seat are counted and kept until
 * acknowledged, so a resumed link can be sent what it missed. Queued sends leave together on a
 * tick or, with many peers, at a place of each peer's own within it.
 */
#include "platform/multiplayer/RoomServerCore.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "platform/engine/Log.h"

namespace qm {

namespace {
// Seconds covered by the sliding windows of failed joins, directory asks and redirected creates.
constexpr double kJoinWindow = 60.0;

// Used only to measure latency; limits and deadlines go by the time handed to Step.
double RealSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Compared in full whatever the first difference, so the time taken tells
// a guesser nothing.
bool SameSecret(std::string_view a, std::string_view b) {
  // An empty secret matches nothing. Seats of a room without a seat time have an empty token, and
  // an empty one sent for such a seat must not fit.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The upper bound of 3.6e6 s gives 3.6e9 ms, which still fits 32 bits. A time already past becomes
// 0, and 1.5 s becomes 1500.
std::uint32_t Millis(double seconds) { return static_cast<std::uint32_t>(std::clamp(seconds, 0.0, 3.6e6) * 1000); }
constexpr double kRelaySlotSpacing = 0.001;
// Ids below this are found through a plain vector. The bound also caps the vector's size, which
// grows to the highest such id seen; larger ids go through the map.
constexpr PeerId kIndexedPeerIds = 4096;

// Ids side by side (a room's players often connect together) land apart
// in the tick; the multiplier is a prime above the most places a tick has,
// so any run of ids still fills the places evenly.
std::int64_t RelayPlace(PeerId peer, int slots) {
  // With 20 places, peers 1, 2 and 3 land on 9, 18 and 7.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(peer) * 1009u) % static_cast<std::uint64_t>(slots));
}
}  // namespace

// One place for each millisecond of the tick, from 1 to 1000: a tick of 0.05 s has 50 places, and
// one of 2 s has 1000 places 2 ms apart. The negated test also catches a tick that is not a
// number.
int RelaySlots(double tick) {
  if (!(tick > 0)) return 1;
  return static_cast<int>(std::clamp(std::lround(tick / kRelaySlotSpacing), 1L, 1000L));
}

// The first time at or after t that is this peer's place. With a tick of 0.05 s, peer 1 has place
// 9 of 50; from t = 0.1, which is place 100 counted from zero time, the next one that is 9 modulo
// 50 is 109, so it is due at 0.109.
double RelayDue(PeerId peer, double tick, double t) {
  if (!(tick > 0)) return t;
  const int slots = RelaySlots(tick);
  const double spacing = tick / slots;
  // A time a rounding error past a place is at that place.
  const auto first = static_cast<std::int64_t>(std::ceil(t / spacing - 1e-9));
  const std::int64_t mine = RelayPlace(peer, slots);
  // The remainder of a negative number is negative in C++, hence the second step: (9 - 100) % 50
  // is -41, and adding 50 gives 9 places ahead.
  const std::int64_t ahead = ((mine - first) % slots + slots) % slots;
  return static_cast<double>(first + ahead) * spacing;
}

RoomServerCore::RoomServerCore(Transport& transport, ServerLimits limits, ServerLogFn log)
    : transport_(transport), limits_(limits), log_(std::move(log)) {
  slots_ = RelaySlots(limits_.flushInterval);
  // A spacing of 0 stands for no tick at all: Step then neither spreads nor waits for a flush
  // time, and each step sends what it queued.
  slotSpacing_ = limits_.flushInterval > 0 ? limits_.flushInterval / slots_ : 0;
  slotPeers_.resize(static_cast<std::size_t>(slots_));
}

double RoomServerCore::NextRelayAt() const {
  // Negative when no time applies: sends are not spread, or nothing is queued.
  if (!spread_ || pending_ == 0) return -1;
  return static_cast<double>(nextSlot_) * slotSpacing_;
}

// Reports at once so the directory can weigh this home. LocalRoomDirectory drops a report from a
// home it does not list, so there AddHome has to come first.
void RoomServerCore::SetDirectory(RoomDirectory* directory, RoomHome self) {
  directory_ = directory;
  self_ = std::move(self);
  ReportLoad();
}

void RoomServerCore::ReportLoad() {
  if (!directory_) return;
  // Links count as members here, seated or not. Creating and closing rooms report as well, and
  // each report puts the periodic one off to a second later.
  directory_->ReportLoad(self_, rooms_.size(), peers_.size());
  nextLoadReport_ = now_ + 1.0;
}

// Only tells the client where to go; the link is not closed here and the peer is not seated
// anywhere.
void RoomServerCore::Redirect(Peer& p, const std::string& room, const RoomHome& home, const char* what) {
  counters_.redirects++;
  Log(ServerLogLevel::Debug, std::string(what) + " of " + Quote(room) + " by " + Who(p) + " sent to " + Describe(home));
  Send(p, msg::Redirect{room, home.host, home.port, home.webPort});
}

void RoomServerCore::Log(ServerLogLevel level, const std::string& text) const {
  if (log_) log_(level, text);
}

std::string RoomServerCore::Who(const Peer& p) const {
  std::string s = "peer " + std::to_string(p.id);
  if (p.room) s += " (actor " + std::to_string(p.actor) + " in " + Quote(p.room->name) + ")";
  return s;
}

// Keeps the list sorted by actor, which NextMaster relies on to find the lowest active one. An
// actor already listed has its record replaced, which is how a resumed link takes over from the
// old one.
void RoomServerCore::Members::Set(std::int32_t actor, Peer& p) {
  auto it = std::lower_bound(list_.begin(), list_.end(), actor, [](const Member& m, std::int32_t a) { return m.actor < a; });
  if (it != list_.end() && it->actor == actor) *it = {actor, p.id, &p};
  else list_.insert(it, {actor, p.id, &p});
}

void RoomServerCore::Members::Erase(std::int32_t actor) {
  std::erase_if(list_, [actor](const Member& m) { return m.actor == actor; });
}

RoomServerCore::Peer* RoomServerCore::Members::Find(std::int32_t actor) const {
  for (const Member& m : list_)
    if (m.actor == actor) return m.peer;
  return nullptr;
}

// ------------------------------------------------------------ the step

void RoomServerCore::Step(double now, int waitMs) {
  now_ = now;
  stepStartedAt_ = RealSeconds();
  events_.clear();
  if (slotSpacing_ > 0) {
    const std::size_t n = peers_.size(), above = limits_.relaySpreadAbovePeers;
    // Starting and stopping use different limits so that a count near the limit does not switch
    // back and forth. With a limit of 100, spreading starts at 101 peers and ends at 50.
    const bool spread = spread_ ? n * 2 > above : n > above;
    if (spread != spread_) {
      // Queued peers are filed in slotPeers_ by the old mode's places, so the lists are emptied
      // before the mode changes.
      SendAll();
      transport_.Flush();
      arrivedAt_ = -1;
      spread_ = spread;
      nextFlush_ = now + limits_.flushInterval;
    }
  }
  if (spread_) {
    // Queued replies must not wait on the socket past their place. With
    // none queued nothing is overdue: the places count from now on, as
    // RelayDue counts them for what this step reads.
    if (pending_ > 0)
      waitMs = std::clamp(static_cast<int>(std::ceil((NextRelayAt() - now) * 1000)), 0, waitMs);
    else
      nextSlot_ = static_cast<std::int64_t>(std::ceil(now / slotSpacing_ - 1e-9));
  } else if (pending_ > 0 && slotSpacing_ > 0) {
    // Queued replies must not wait on the socket past their tick.
    waitMs = std::clamp(static_cast<int>((nextFlush_ - now) * 1000), 0, waitMs);
  }
  transport_.Poll(events_, waitMs);
  // Remembers the oldest arrival not yet answered. It stands until a flush that really sends
  // something, which measures the latency from it.
  if (!events_.empty() && arrivedAt_ < 0 && !spread_) arrivedAt_ = RealSeconds();
  for (auto& ev : events_) {
    const std::uint64_t kicksBefore = kicks_;
    switch (ev.kind) {
      case TransportEvent::Kind::Connected: {
        auto [slot, fresh] = peers_.try_emplace(ev.peer);
        Peer& p = slot->second;
        if (!fresh && !p.hello) awaitingHello_--;  // counted already
        p = Peer{};
        p.id = ev.peer;
        // The index holds the address of the entry in peers_, so RemovePeer has to clear it when
        // the entry goes.
        if (ev.peer < kIndexedPeerIds) {
          if (peerIndex_.size() <= ev.peer) peerIndex_.resize(ev.peer + 1, nullptr);
          peerIndex_[ev.peer] = &p;
        }
        p.connectedAt = now_;
        awaitingHello_++;
        counters_.peersTotal++;
        Log(ServerLogLevel::Info, "connected: peer " + std::to_string(ev.peer));
        // The new peer is already in the count: with a maximum of 100, the 101st link is turned
        // away. It is kicked rather than ignored so that it hears why.
        if (peers_.size() > limits_.maxPeers) Kick(p, FailCode::ServerFull, "server full");
        break;
      }
      case TransportEvent::Kind::Disconnected:
        // Only a link lost from outside may keep its seat; the other ways to remove a peer leave
        // the room for good.
        RemovePeer(ev.peer, "disconnected", true);
        break;
      case TransportEvent::Kind::Received:
        if (Peer* p = FindPeer(ev.peer)) HandlePacket(*p, ev.data);
        break;
    }
    // Only a kick closes a peer; looking it up again costs a cache miss.
    if (kicks_ == kicksBefore) continue;
    auto it = peers_.find(ev.peer);
    // Removal waits until the handler has returned, because the handler works on a reference to
    // this peer.
    if (it != peers_.end() && it->second.closing) RemovePeer(ev.peer, "closed by the server");
  }
  CloseSilentPeers();
  if (directory_ && now_ >= nextLoadReport_) ReportLoad();
  ExpireSeats();
  TellHeard();
  if (slotSpacing_ > 0 && !spread_) {
    if (now_ < nextFlush_) return;
    // Adds to the planned time rather than to now, so the ticks keep their rhythm: planned for
    // 10.00 and run at 10.02 with a 0.05 s interval, the next is 10.05. The max limits catching up
    // after a stall: run at 10.30, the next is 10.30, not a row of missed ticks.
    nextFlush_ = std::max(nextFlush_, now_ - limits_.flushInterval) + limits_.flushInterval;
  }
  Flush();
}

RoomServerCore::Peer* RoomServerCore::FindPeer(PeerId id) {
  // Within the index a null is the final answer, since each peer with so low an id is entered
  // there on connecting.
  if (id < peerIndex_.size()) return peerIndex_[id];
  auto it = peers_.find(id);
  return it == peers_.end() ? nullptr : &it->second;
}

void RoomServerCore::CloseSilentPeers() {
  if (now_ < nextSweep_) return;
  // A shorter timeout is swept more often. With one of 5 s the sweep runs each second, so a silent
  // peer is closed after roughly 5 to 6 s.
  nextSweep_ = now_ + std::min(1.0, limits_.helloTimeout);
  if (awaitingHello_ == 0) return;
  // Collected first, because RemovePeer erases from the map being walked.
  std::vector<PeerId> silent;
  for (auto& [id, p] : peers_)
    if (!p.hello && !p.closing && now_ - p.connectedAt >= limits_.helloTimeout) silent.push_back(id);
  for (PeerId id : silent) {
    counters_.helloTimeouts++;
    Kick(peers_[id], FailCode::NotConnected, "no handshake in time");
    RemovePeer(id, "no handshake in time");
  }
}

void RoomServerCore::CloseAll() {
  std::vector<PeerId> ids;
  for (auto& [id, p] : peers_) ids.push_back(id);
  // Sorted so that the shutdown order does not depend on the map. Each peer leaves its room for
  // good, so rooms without inactive seats close on the way and give their codes back to the
  // directory.
  std::sort(ids.begin(), ids.end());
  for (PeerId id : ids) {
    transport_.Disconnect(id);
    RemovePeer(id, "server shutting down");
  }
  transport_.Flush();
}

void RoomServerCore::HandlePacket(Peer& p, std::span<const std::uint8_t> data) {
  counters_.packetsIn++;
  counters_.bytesIn += data.size();
  if (data.size() > kMaxPacketBytes)
    return RefusePacket(p, counters_.oversized, "oversized packet of " + std::to_string(data.size()) + " bytes");
  messages_.clear();
  // The packet is decoded whole before anything acts on it, so a malformed one has no effect even
  // if its first messages were good.
  PacketError err = DecodePacket(data, messages_);
  if (err == PacketError::Version) {
    // The refusal's layout is the same in every version; sent in the
    // peer's own version byte, a client of another version can still read why.
    Kick(p, FailCode::ProtocolMismatch, WireMismatchReason(data[0]), data[0]);
    return;
  }
  if (err != PacketError::None) return RefusePacket(p, counters_.malformed, "malformed packet");
  for (auto& m : messages_) {
    // A message can get its own sender kicked; the rest of the packet is then dropped.
    if (p.closing) break;
    counters_.messagesIn++;
    // Counted before the rate check, as the member counts what it sends.
    if (p.room && IsRoomAction(TypeOf(m))) p.room->seats[p.actor].heard++;
    if (!Admit(p)) continue;
    Dispatch(p, m);
  }
}

void RoomServerCore::RefusePacket(Peer& p, std::uint64_t& counter, const std::string& what) {
  // Admit charges the bad packet as one message, so a stream of them runs into the flood limit
  // like any other.
  counter++;
  // Over the rate the throttle has said so once; no log line per packet.
  if (Admit(p)) Log(ServerLogLevel::Warn, "refused: " + what + " from " + Who(p));
}

// Per-peer message rate: over the limit, messages are dropped; a peer that
// stays over it, or goes far over, is disconnected.
bool RoomServerCore::Admit(Peer& p) {
  if (now_ - p.windowStart >= 1.0) {
    // Strikes add up only over windows in a row. They are cleared when the last window stayed
    // within the limit, or when two seconds have passed since it began.
    if (!p.overThisWindow || now_ - p.windowStart >= 2.0) p.strikes = 0;
    p.windowStart = now_;
    p.windowCount = 0;
    p.overThisWindow = false;
  }
  const int limit = limits_.maxMessagesPerSecond;
  if (++p.windowCount <= limit) return true;
  counters_.throttled++;
  // One strike and one log line a window, however many messages are over.
  if (!p.overThisWindow) {
    p.overThisWindow = true;
    p.strikes++;
    Log(ServerLogLevel::Warn, "throttled: " + Who(p) + " sends more than " + std::to_string(limit) + " messages a second");
  }
  // With a limit of 100, a peer goes at its 401st message within one window, or sooner when this
  // window's strike is the last one allowed.
  if (p.strikes >= limits_.floodStrikes || p.windowCount > limit * 4) {
    counters_.floodDisconnects++;
    Kick(p, FailCode::Flooding, "flooding");
  }
  return false;
}

void RoomServerCore::Dispatch(Peer& p, const Message& m) {
  // No handler but Hello's runs before the handshake, so the others can count on a game version, a
  // name and a user id being set.
  if (!p.hello && !std::holds_alternative<msg::Hello>(m)) {
    Refuse(p, std::string(MsgTypeName(TypeOf(m))) + " before the handshake");
    return;
  }
  std::visit([this, &p](const auto& v) { On(p, v); }, m);
}

void RoomServerCore::Refuse(Peer& p, const std::string& what) {
  counters_.refusedAuthority++;
  Log(ServerLogLevel::Warn, "refused: " + what + " from " + Who(p));
}

// Catches the message types that have no overload of their own, since an exact non-template
// overload is preferred: these are messages a server sends and does not expect.
template <class T>
void RoomServerCore::On(Peer& p, const T&) {
  counters_.malformed++;
  Log(ServerLogLevel::Warn, std::string("refused: server message ") + MsgTypeName(T::kType) + " from " + Who(p));
}

// ------------------------------------------------------------ handshake and rooms

void RoomServerCore::On(Peer& p, const msg::Hello& m) {
  if (p.hello) {
    Refuse(p, "a second handshake");
    return;
  }
  if (m.gameVersion.empty()) {
    Kick(p, FailCode::VersionMismatch, "no game version");
    return;
  }
  // From here Dispatch lets the peer's other messages through and the sweep for silent peers
  // passes it over.
  p.hello = true;
  awaitingHello_--;
  p.gameVersion = m.gameVersion;
  p.name = CleanName(m.displayName);
  // Taken from a counter and not from anything the client sent, so two peers of this core do not
  // share one.
  p.userId = "u" + std::to_string(nextUser_++);
  Send(p, msg::Welcome{p.userId});
  Log(ServerLogLevel::Info, "hello: peer " + std::to_string(p.id) + " as " + Quote(p.name) + ", game version " +
                                Quote(p.gameVersion) + ", user " + p.userId);
}

void RoomServerCore::On(Peer& p, const msg::SetName& m) {
  p.name = CleanName(m.displayName);
  if (!p.room) return;
  // The seat has its own copy of the name, from which the member list of a later Joined is built.
  p.room->seats[p.actor].name = p.name;
  Broadcast(*p.room, msg::MemberRenamed{p.actor, p.name}, p.actor);
}

void RoomServerCore::On(Peer& p, const msg::CreateRoom& request) {
  // Done before any check, so a refused create still leaves the peer outside a room. A join
  // differs: it leaves the old room only when the new one is certain.
  if (p.room) Leave(p);
  const msg::CreateRoom m{CleanName(request.room), request.maxPlayers, request.seatTtl};
  if (m.room.empty()) {
    counters_.createRefused[static_cast<std::size_t>(FailCode::BadName)]++;
    Send(p, msg::CreateFailed{FailCode::BadName, "A room needs a name."});
    return;
  }
  const std::string taken = "A room named " + Quote(m.room) + " exists already.";
  // A name taken here is refused without a directory call, and so without using up one of the
  // peer's asks.
  if (rooms_.count(m.room)) {
    Log(ServerLogLevel::Info, "create refused: " + Quote(m.room) + " exists, asked by " + Who(p));
    counters_.createRefused[static_cast<std::size_t>(FailCode::NameTaken)]++;
    Send(p, msg::CreateFailed{FailCode::NameTaken, taken});
    return;
  }
  if (directory_) {
    if (!MayAskDirectory(p)) {
      counters_.createRefused[static_cast<std::size_t>(FailCode::Flooding)]++;
      Send(p, msg::CreateFailed{FailCode::Flooding, "Too many rooms asked for in a minute; wait a little."});
      return;
    }
    // A claim for this home that no room holds yet is the redirected
    // creator arriving: it is served here, so a create never bounces.
    const RoomDirectory::Found found = directory_->Find(m.room);
    // Stays Ok when the code is found claimed for this home and not yet opened; only Open is left
    // to do then.
    RoomDirectory::Status claim = RoomDirectory::Status::Ok;
    if (found.status == RoomDirectory::Status::Unavailable) {
      claim = found.status;
    } else if (found.status == RoomDirectory::Status::Ok) {
      // A code already open under this home also counts as taken, although no room of that name is
      // here.
      if (!(found.home == self_) || !found.pending) claim = RoomDirectory::Status::Taken;
    } else {
      while (!p.redirectedCreates.empty() && now_ - p.redirectedCreates.front() >= kJoinWindow)
        p.redirectedCreates.pop_front();
      // Past a creator's share of claims elsewhere its rooms stay here, so
      // creates that never arrive cannot fill the directory.
      const bool mayGo = static_cast<int>(p.redirectedCreates.size()) < limits_.maxFailedJoinsPerMinute;
      const std::optional<RoomHome> home = mayGo ? directory_->PickHome(self_) : std::optional<RoomHome>(self_);
      claim = home ? directory_->Claim(m.room, *home) : RoomDirectory::Status::Unavailable;
      if (claim == RoomDirectory::Status::Ok && !(*home == self_)) {
        // Only creates sent to another home are counted; those are the claims that may never be
        // opened.
        p.redirectedCreates.push_back(now_);
        return Redirect(p, m.room, *home, "create");
      }
    }
    // The room is made only after Open has succeeded. A claim can have lapsed and gone to another
    // home since Find, and Open then answers Taken.
    if (claim == RoomDirectory::Status::Ok) claim = directory_->Open(m.room, self_);
    if (claim == RoomDirectory::Status::Taken) {
      Log(ServerLogLevel::Info, "create refused: " + Quote(m.room) + " exists on another shard, asked by " + Who(p));
      counters_.createRefused[static_cast<std::size_t>(FailCode::NameTaken)]++;
      Send(p, msg::CreateFailed{FailCode::NameTaken, taken});
      return;
    }
    if (claim != RoomDirectory::Status::Ok) {
      counters_.directoryUnavailable++;
      counters_.createRefused[static_cast<std::size_t>(FailCode::Unavailable)]++;
      Log(ServerLogLevel::Warn, "create refused: " + Quote(m.room) + " for " + Who(p) + ": " + directory_->LastError());
      // The reason as the failed call left it, not as it was before.
      Send(p, msg::CreateFailed{FailCode::Unavailable, "Rooms cannot be created now: " + directory_->LastError() + "."});
      return;
    }
  }
  Room& r = rooms_[m.room];
  r.name = m.room;
  r.gameVersion = p.gameVersion;
  r.maxPlayers = m.maxPlayers;
  r.createdAt = now_;
  // The creator asks and the server caps: 120 s asked with a maximum of 60 gives 60. With 0 no
  // seat outlives its link, and no tokens or notices of what was heard are sent.
  r.seatTtl = std::min<double>(m.seatTtl, limits_.maxSeatTtl);
  if (!publicUrl_.empty()) r.props[kPublicUrlProperty] = publicUrl_;
  counters_.roomsCreated++;
  Log(ServerLogLevel::Info, "room created: " + Quote(r.name) + " (at most " + std::to_string(r.maxPlayers) +
                                " players, game version " + Quote(r.gameVersion) + ") by peer " + std::to_string(p.id));
  Enter(p, r, true);
  // In LocalRoomDirectory, Open has just taken the room off the pending count, so until this
  // report the room would weigh nothing in PickHome.
  ReportLoad();
}

void RoomServerCore::FailJoin(Peer& p, const std::string& room, FailCode code, const std::string& message) {
  counters_.failedJoins++;
  // A code past the last counter is added to the last one, so an unexpected code cannot write
  // outside the array.
  counters_.joinRefused[std::min<std::size_t>(static_cast<std::size_t>(code), ServerCounters::kReasons - 1)]++;
  // Failed joins and failed resumes fill the same window, so a peer cannot double its tries by
  // mixing the two.
  p.failedJoins.push_back(now_);
  Log(ServerLogLevel::Info, "join refused: " + Quote(room) + " for " + Who(p) + ": " + FailCodeName(code));
  Send(p, msg::JoinFailed{code, message});
}

// A sliding window of 60 s: with a limit of 30, the 31st ask within it is refused. A refused ask
// is not recorded, so the peer may ask again as soon as its oldest one is a minute old.
bool RoomServerCore::MayAskDirectory(Peer& p) {
  while (!p.directoryAsks.empty() && now_ - p.directoryAsks.front() >= kJoinWindow) p.directoryAsks.pop_front();
  if (static_cast<int>(p.directoryAsks.size()) >= limits_.maxDirectoryAsksPerMinute) {
    counters_.directoryThrottled++;
    Log(ServerLogLevel::Info, "directory throttled: " + Who(p) + " asked " + std::to_string(p.directoryAsks.size()) +
                                  " times within a minute");
    return false;
  }
  p.directoryAsks.push_back(now_);
  return true;
}

void RoomServerCore::On(Peer& p, const msg::JoinRoom& request) {
  const msg::JoinRoom m{CleanName(request.room)};
  while (!p.failedJoins.empty() && now_ - p.failedJoins.front() >= kJoinWindow) p.failedJoins.pop_front();
  const std::string noSuchRoom = "The room " + Quote(m.room) + " does not exist.";
  // A guesser learns nothing more: the refusal reads like any unknown room.
  if (static_cast<int>(p.failedJoins.size()) >= limits_.maxFailedJoinsPerMinute) {
    // The refused try is recorded as a failure too, so a peer that keeps trying keeps itself
    // locked out.
    counters_.joinsThrottled++;
    FailJoin(p, m.room, FailCode::NoSuchRoom, noSuchRoom);
    return;
  }
  auto it = rooms_.find(m.room);
  if (it == rooms_.end() && directory_) {
    // Reads like any unknown room, as the guess throttle does.
    if (!MayAskDirectory(p)) return FailJoin(p, m.room, FailCode::NoSuchRoom, noSuchRoom);
    const RoomDirectory::Found found = directory_->Find(m.room);
    // A room that is only claimed has nobody to join yet, so it falls through to the refusal for
    // an unknown room.
    if (found.status == RoomDirectory::Status::Ok && !(found.home == self_) && !found.pending)
      return Redirect(p, m.room, found.home, "join");
    // Counted by hand instead of through FailJoin: the peer did not guess wrong, so its window of
    // failed joins is left alone.
    if (found.status == RoomDirectory::Status::Unavailable) {
      counters_.directoryUnavailable++;
      counters_.joinRefused[static_cast<std::size_t>(FailCode::Unavailable)]++;
      Log(ServerLogLevel::Warn, "join refused: " + Quote(m.room) + " for " + Who(p) + ": " + directory_->LastError());
      Send(p, msg::JoinFailed{FailCode::Unavailable, "Rooms on other servers cannot be found now: " +
                                                         directory_->LastError() + "."});
      return;
    }
  }
  if (it == rooms_.end()) return FailJoin(p, m.room, FailCode::NoSuchRoom, noSuchRoom);
  Room& r = it->second;
  if (p.room == &r) return;
  if (r.gameVersion != p.gameVersion)
    return FailJoin(p, m.room, FailCode::VersionMismatch, "The room " + Quote(m.room) + " runs another game version.");
  // Actor numbers are not reused, so a room that has handed out the last one takes no more joiners
  // even while it is open.
  if (!r.open || r.nextActor > kMaxActor)
    return FailJoin(p, m.room, FailCode::RoomClosed, "The room " + Quote(m.room) + " is closed.");
  // Inactive seats count: with a maximum of 4, three members and one seat kept for a lost link
  // make a full room. A maximum of 0 means no limit.
  if (r.maxPlayers && r.seats.size() >= r.maxPlayers)
    return FailJoin(p, m.room, FailCode::RoomFull, "The room " + Quote(m.room) + " is full.");
  if (p.room) Leave(p);
  Enter(p, r, false);
}

// The joiner learns the room, then its objects, then the buffered calls in
// the order they were sent; the others learn of the joiner first.
void RoomServerCore::Enter(Peer& p, Room& r, bool created) {
  ControlChanged(r);
  p.room = &r;
  p.actor = r.nextActor++;
  if (r.seats.empty()) r.master = p.actor;
  msg::MemberInfo me{p.actor, p.name, p.userId};
  Broadcast(r, msg::MemberJoined{me}, 0);
  // Added after the broadcast, so the joiner is not told of itself. Inactive seats get the news in
  // their replay.
  r.members.Set(p.actor, p);
  // Every seat was inactive, the master's too: the joiner takes the role,
  // and the inactive seats hear it with their master's state.
  if (!r.members.Has(r.master)) {
    const std::int32_t old = r.master;
    r.master = p.actor;
    if (auto s = r.seats.find(old); s != r.seats.end())
      KeepForInactive(r, [&] {
        scratch_.clear();
        EncodeMessage(scratch_, msg::MemberInactive{old, r.master, Millis(s->second.endsAt - now_)});
        return std::span<const std::uint8_t>(scratch_);
      }(), 0);
  }

  msg::Joined j;
  j.created = created;
  j.room = r.name;
  j.localActor = p.actor;
  j.master = r.master;
  j.maxPlayers = r.maxPlayers;
  j.open = r.open;
  // Built from the seats and not from the active members, so the joiner also learns of inactive
  // ones and how long they have left.
  for (auto& [actor, s] : r.seats) j.members.push_back({actor, s.name, s.userId, s.inactive, Millis(s.endsAt - now_)});
  j.members.push_back(me);
  j.props = r.props;
  j.seatTtl = static_cast<std::uint32_t>(r.seatTtl);
  Seat seat;
  seat.name = p.name;
  seat.userId = p.userId;
  if (r.seatTtl > 0) seat.token = NewToken();
  j.seatToken = seat.token;
  Send(p, j);
  // Counted from here: the member counts what follows its Joined.
  r.seats[p.actor] = std::move(seat);
  SendRoomState(p, r);
  Log(ServerLogLevel::Info, "joined: " + Who(p) + ", " + std::to_string(r.members.size()) + " members");
}

// Objects go out with the place they were created at, since state messages are only relayed and
// not stored; the controller's next state brings them up to date.
void RoomServerCore::SendRoomState(Peer& p, Room& r) {
  for (auto& [view, o] : r.objects)
    Send(p, msg::CreatedFrom{o.creator, o.owner, view, o.count, o.path, o.position, o.rotation});
  for (auto& [view, owner] : r.sceneOwners) Send(p, msg::OwnerChanged{r.master, view, owner});
  for (auto& call : r.buffered) SendEncoded(p, call.encoded, Channel::Reliable);
}

void RoomServerCore::On(Peer& p, const msg::LeaveRoom&) {
  if (p.room) Leave(p);
}

void RoomServerCore::Leave(Peer& p) {
  Room& r = *p.room;
  const std::int32_t a = p.actor;
  Log(ServerLogLevel::Info, "left: " + Who(p));
  // The link to the room is cut before Depart, which destroys the room when this was its last
  // seat. The log line comes earlier because Who reads the room.
  p.room = nullptr;
  p.actor = 0;
  Depart(r, a);
}

// Order matters to the clients: the leaver's objects go first, then the
// departure, which names the new master client.
void RoomServerCore::Depart(Room& r, std::int32_t a) {
  ControlChanged(r);
  const std::int32_t oldMaster = r.master;
  r.members.Erase(a);
  if (auto s = r.seats.find(a); s != r.seats.end()) {
    if (s->second.inactive) inactiveSeats_--;
    r.seats.erase(s);
  }
  // A room lives as long as it has a seat, active or not. The code is released before the erase
  // because the name belongs to the room, and r must not be touched afterwards.
  if (r.seats.empty()) {
    counters_.roomsClosed++;
    Log(ServerLogLevel::Info, "room closed: " + Quote(r.name));
    if (directory_) directory_->Release(r.name, self_);
    rooms_.erase(r.name);
    ReportLoad();
    return;
  }
  if (r.master == a) r.master = NextMaster(r);
  for (auto it = r.objects.begin(); it != r.objects.end();) {
    if (it->second.creator != a) {
      // An object the leaver only owned goes back to its creator; one the leaver created is
      // destroyed, whoever owns it.
      if (it->second.owner == a) it->second.owner = it->second.creator;
      ++it;
      continue;
    }
    // The views of an object run from first up to but not including last: first 5 with a count of
    // 3 covers 5, 6 and 7. Buffered calls on them must go too, or a later joiner would get calls
    // for an object it is never told of.
    const std::int32_t first = it->first, last = first + static_cast<std::int32_t>(it->second.count);
    std::erase_if(r.buffered, [&](const BufferedCall& c) { return c.view >= first && c.view < last; });
    // Its controller keeps sending for it until it hears.
    const std::int32_t owner = it->second.owner;
    const std::int32_t controller = owner == a || r.members.Has(owner) ? owner : oldMaster;
    if (controller != a) NoteMoved(r, {first, it->second.count, controller, 0, Moved::How::LeftWithCreator, now_});
    Broadcast(r, msg::DestroyedFrom{a, first}, 0);
    it = r.objects.erase(it);
  }
  // A scene view without an entry belongs to the master client, so erasing is all it takes to hand
  // these over.
  std::erase_if(r.sceneOwners, [a](const auto& kv) { return kv.second == a; });
  std::erase_if(r.buffered, [a](const BufferedCall& c) { return c.sender == a; });
  Broadcast(r, msg::MemberLeft{a, r.master}, 0);
}

// The active member with the lowest number: of 3, 5 and 8 it is 3. An inactive seat gets the role
// only when nobody is active, so that the master stays someone with a seat.
std::int32_t RoomServerCore::NextMaster(const Room& r) const {
  if (!r.members.empty()) return r.members.begin()->actor;
  for (auto& [actor, s] : r.seats)
    if (s.inactive) return actor;
  return 0;
}

// ------------------------------------------------------------ seats

std::string RoomServerCore::NewToken() {
  std::uint8_t raw[16];
  if (getentropy(raw, sizeof raw) != 0) {
    // The kernel's generator behind another door.
    std::random_device rd;
    for (auto& b : raw) b = static_cast<std::uint8_t>(rd());
  }
  static const char* kHex = "0123456789abcdef";
  std::string t;
  // Each byte gives two digits, 0x4f becoming "4f", so a token has 32. Lowercase hex is also the
  // only alphabet SeatTicket::Decode accepts.
  for (std::uint8_t b : raw) t += {kHex[b >> 4], kHex[b & 15]};
  return t;
}

void RoomServerCore::Deactivate(Peer& p) {
  Room& r = *p.room;
  auto it = r.seats.find(p.actor);
  // Without a seat time a lost link is an ordinary departure.
  if (r.seatTtl <= 0 || it == r.seats.end()) return Leave(p);
  Seat& s = it->second;
  if (s.overflowed) {
    counters_.seatsOverflowed++;
    // Remembered in the room so that a later Resume can be told why the seat is gone; it lasts as
    // long as the room does.
    r.ended[p.actor] = "it missed more than the server keeps to replay";
    Log(ServerLogLevel::Info, "seat given up: " + Who(p) + ": " + r.ended[p.actor]);
    return Leave(p);
  }
  const std::int32_t a = p.actor;
  ControlChanged(r);
  s.inactive = true;
  s.endsAt = now_ + r.seatTtl;
  s.name = p.name;
  s.userId = p.userId;
  // The actor leaves the active list but its seat stays. Each seat is either inactive or listed
  // among the members, and CheckConsistency tests for just that.
  r.members.Erase(a);
  inactiveSeats_++;
  counters_.seatsKept++;
  char secs[32];
  std::snprintf(secs, sizeof secs, "%g", r.seatTtl);
  Log(ServerLogLevel::Info, "inactive: " + Who(p) + ", seat kept for " + secs + " s");
  p.room = nullptr;
  p.actor = 0;
  if (r.master == a) r.master = NextMaster(r);
  // Its own replay gets it too: a resumed master learns it is master no more.
  Broadcast(r, msg::MemberInactive{a, r.master, Millis(r.seatTtl)}, 0);
}

void RoomServerCore::EndSeat(Room& r, std::int32_t actor, const std::string& why) {
  auto it = r.seats.find(actor);
  // An active seat is left alone, so a seat resumed since it was marked for ending survives.
  if (it == r.seats.end() || !it->second.inactive) return;
  r.ended[actor] = why;
  Log(ServerLogLevel::Info, "seat ended: actor " + std::to_string(actor) + " in " + Quote(r.name) + ": " + why);
  Depart(r, actor);
}

void RoomServerCore::ExpireSeats() {
  for (auto& [room, actor] : overflowedSeats_) {
    auto r = rooms_.find(room);
    if (r == rooms_.end()) continue;
    counters_.seatsOverflowed++;
    EndSeat(r->second, actor, "it missed more than the server keeps to replay");
  }
  overflowedSeats_.clear();
  if (inactiveSeats_ == 0 || now_ < nextSeatSweep_) return;
  // The walk over all seats runs at most ten times a second, so a seat can last about 0.1 s past
  // its end.
  nextSeatSweep_ = now_ + 0.1;
  // Noted by name and actor and looked up again, because ending one seat can close a room and
  // erases from the maps walked here.
  std::vector<std::pair<std::string, std::int32_t>> due;
  for (auto& [name, r] : rooms_)
    for (auto& [actor, s] : r.seats)
      if (s.inactive && now_ >= s.endsAt) due.emplace_back(name, actor);
  for (auto& [room, actor] : due) {
    auto r = rooms_.find(room);
    if (r == rooms_.end()) continue;
    counters_.seatsExpired++;
    EndSeat(r->second, actor, "its link did not come back in time");
  }
}

void RoomServerCore::Keep(Room& r, std::int32_t actor, Seat& s, std::span<const std::uint8_t> encoded) {
  // Until a seat overflows, kept holds exactly the messages after acked up to sent: with acked at
  // 7 and sent at 10 it holds three. Each place that moves one of the counts must keep this true,
  // or a replay would start at the wrong message.
  s.sent++;
  if (s.overflowed) {
    s.acked = s.sent;  // nothing to replay from any more
    return;
  }
  s.kept.Append(encoded);
  if (s.kept.Bytes() <= limits_.maxReplayBytes && s.kept.Count() <= limits_.maxReplayMessages) return;
  // Past the limits the whole store is dropped, since a replay with a gap is of no use. An active
  // member can recover through an Ack that catches up.
  s.overflowed = true;
  s.acked = s.sent;
  s.kept.Clear();
  // Only noted here and ended by ExpireSeats: the caller may be walking r.seats, from which ending
  // the seat would erase.
  if (s.inactive) overflowedSeats_.emplace_back(r.name, actor);
}

// With other messages to the member at most every half second, alone only
// after two, so a quiet link carries no datagrams of their own. Told as the
// member's sends leave (SendPending), each at its own place in the tick: in
// one sweep, thousands of members cost the server a stall of milliseconds.
void RoomServerCore::TellHeard() {
  if (now_ < nextHeard_) return;
  nextHeard_ = now_ + 0.5;
  // Peers with something queued are passed over, since SendPending tells them with the shorter
  // interval.
  for (auto& [id, p] : peers_)
    if (!p.dirty) TellHeard(p, 2.0);
}

void RoomServerCore::TellHeard(Peer& p, double after) {
  if (!p.room || p.closing || p.room->seatTtl <= 0) return;
  Seat& s = p.room->seats[p.actor];
  // Nothing is sent when the member has been told the current count already, so an idle one gets
  // no notices.
  if (s.heard == s.told || now_ < s.toldAt + after) return;
  s.told = s.heard;
  s.toldAt = now_;
  Send(p, msg::Heard{s.heard});
}

void RoomServerCore::KeepForInactive(Room& r, std::span<const std::uint8_t> encoded, std::int32_t except) {
  // The count spans all rooms. While it is 0, which is the case when no link is lost, relaying
  // skips the walk over the seats.
  if (inactiveSeats_ == 0) return;
  for (auto& [actor, s] : r.seats)
    if (s.inactive && actor != except) Keep(r, actor, s, encoded);
}

// The client is sent only the message; the precise reason goes to the log.
void RoomServerCore::FailResume(Peer& p, FailCode code, const std::string& message, const std::string& why) {
  counters_.resumesRefused++;
  p.failedJoins.push_back(now_);
  Log(ServerLogLevel::Warn, "resume refused: " + Who(p) + ": " + why);
  Send(p, msg::ResumeFailed{code, message});
}

void RoomServerCore::On(Peer& p, const msg::Resume& m) {
  const std::string room = CleanName(m.room);
  const std::string noSeat = "There is no such seat to take back.";
  while (!p.failedJoins.empty() && now_ - p.failedJoins.front() >= kJoinWindow) p.failedJoins.pop_front();
  // A guesser learns nothing more: the refusal reads like any wrong token.
  if (static_cast<int>(p.failedJoins.size()) >= limits_.maxFailedJoinsPerMinute) {
    counters_.resumesThrottled++;
    return FailResume(p, FailCode::NoSeat, noSeat, "too many failed joins and resumes");
  }
  // Being seated already would leave the peer in two places, so it has to leave its room first.
  if (p.room) return FailResume(p, FailCode::NoSeat, "A seat is taken back from outside a room.", "already in a room");
  auto rit = rooms_.find(room);
  if (rit == rooms_.end() && directory_) {
    const RoomDirectory::Found found = directory_->Find(room);
    if (found.status == RoomDirectory::Status::Ok && !(found.home == self_) && !found.pending)
      return Redirect(p, room, found.home, "resume");
  }
  if (rit == rooms_.end()) return FailResume(p, FailCode::NoSeat, noSeat, "no room " + Quote(room));
  Room& r = rit->second;
  auto sit = r.seats.find(m.actor);
  if (sit == r.seats.end()) {
    auto ended = r.ended.find(m.actor);
    if (ended == r.ended.end()) return FailResume(p, FailCode::NoSeat, noSeat, "no seat " + std::to_string(m.actor) + " in " + Quote(room));
    return FailResume(p, FailCode::SeatEnded, "The seat was given up: " + ended->second + ".",
                      "seat " + std::to_string(m.actor) + " in " + Quote(room) + " ended");
  }
  Seat& s = sit->second;
  if (!SameSecret(s.token, m.token))
    return FailResume(p, FailCode::NoSeat, noSeat, "a wrong token for seat " + std::to_string(m.actor) + " in " + Quote(room));
  if (r.gameVersion != p.gameVersion)
    return FailResume(p, FailCode::VersionMismatch, "The room " + Quote(room) + " runs another game version.", "another game version");
  // With 7 acknowledged and 10 sent, a client that has 8 can be sent 9 and 10. One that has only 6
  // needs message 7, which is no longer kept, and 11 were never sent. A fresh resume skips this
  // because it gets the whole room instead.
  if (!m.fresh && (s.overflowed || m.received < s.acked || m.received > s.sent))
    return FailResume(p, FailCode::SeatEnded, "What the seat missed cannot be replayed; join the room again.",
                      "replay from " + std::to_string(m.received) + " of " + std::to_string(s.acked) + ".." + std::to_string(s.sent));
  const std::int32_t actor = m.actor;
  ControlChanged(r);
  const bool wasInactive = s.inactive;
  if (wasInactive) {
    s.inactive = false;
    inactiveSeats_--;
  } else {
    // Its old link has not been noticed lost yet; the new one replaces it.
    Peer& q = *r.members.Find(actor);
    const PeerId old = q.id;
    s.name = q.name;
    s.userId = q.userId;
    // Cut loose from the room first, so that RemovePeer drops only the old link and does not make
    // the seat leave with it.
    q.room = nullptr;
    q.actor = 0;
    transport_.Disconnect(old);
    RemovePeer(old, "replaced by a resumed link");
  }
  // The role moves only when its holder is not active, so a room in which every seat was inactive
  // gets an active master again.
  if (!r.members.Has(r.master)) r.master = actor;
  // Replaced at each resume, so the token just used does not take the seat a second time.
  s.token = NewToken();
  // Resumed leaves first and is not counted: p is not seated yet.
  if (m.fresh) {
    // Counting starts again from zero on both sides, since the client is about to be sent the room
    // anew.
    s.kept.Clear();
    s.sent = s.acked = 0;
    s.heard = s.told = 0;
    s.overflowed = false;
    Send(p, msg::Resumed{r.name, actor, r.master, s.token, 0, 0});
  } else {
    // Continuing the example of 8 received with 7 acknowledged: one message is dropped and two
    // remain to be replayed.
    s.kept.DropFront(m.received - s.acked);
    s.acked = m.received;
    s.told = s.heard;
    Send(p, msg::Resumed{r.name, actor, r.master, s.token, s.kept.Count(), s.heard});
    // p.room is still unset here, so SendEncoded does not count or keep these again; they are in
    // the store already.
    s.kept.ForEach([&](std::span<const std::uint8_t> e) { SendEncoded(p, e, Channel::Reliable); });
  }
  p.name = s.name;
  p.userId = s.userId;
  p.room = &r;
  p.actor = actor;
  // When the old link had not been noticed lost, the member record still points at its removed
  // peer. This overwrites it, so nothing before this line may send to the room's members.
  r.members.Set(actor, p);
  counters_.seatsResumed++;
  Log(ServerLogLevel::Info, "resumed: " + Who(p) + (m.fresh ? ", the room sent afresh" : ", " + std::to_string(s.kept.Count()) + " messages replayed"));
  if (m.fresh) {
    msg::Joined j;
    j.room = r.name;
    j.localActor = actor;
    j.master = r.master;
    j.maxPlayers = r.maxPlayers;
    j.open = r.open;
    for (auto& [a, seat] : r.seats) j.members.push_back({a, seat.name, seat.userId, seat.inactive, Millis(seat.endsAt - now_)});
    j.props = r.props;
    j.seatTtl = static_cast<std::uint32_t>(r.seatTtl);
    j.seatToken = s.token;
    p.room = nullptr;  // Joined is not counted
    Send(p, j);
    p.room = &r;
    SendRoomState(p, r);
  }
  // The others hear of the return only if they were told of the loss; a link replaced in place
  // passes without notice.
  if (wasInactive) Broadcast(r, msg::MemberResumed{actor, r.master}, actor);
}

void RoomServerCore::On(Peer& p, const msg::Ack& m) {
  if (!p.room) return;  // acknowledged on its way out of a room
  Seat& s = p.room->seats[p.actor];
  // An acknowledgement may neither run ahead of what was sent nor go back. After an overflow acked
  // has jumped ahead to sent, so lower numbers from a member still catching up are let through.
  if (m.received > s.sent || (!s.overflowed && m.received < s.acked))
    return Refuse(p, "an acknowledgement of " + std::to_string(m.received) + " of " + std::to_string(s.sent) + " messages");
  if (s.overflowed) {
    // It has caught up: a replay is possible again from here.
    if (m.received == s.sent) s.overflowed = false;
    return;
  }
  // With 7 acknowledged and 10 sent, an Ack of 9 drops two messages and keeps the last.
  s.kept.DropFront(m.received - s.acked);
  s.acked = m.received;
}

void RoomServerCore::RemovePeer(PeerId id, const std::string& reason, bool linkLost) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  Peer& p = it->second;
  if (p.room) {
    if (linkLost) Deactivate(p);
    else Leave(p);
  }
  Log(ServerLogLevel::Info, "disconnected: peer " + std::to_string(id) + " (" + reason + ")");
  if (p.dirty) {
    // The send lists hold plain pointers, so a peer still queued must be taken out before it is
    // erased, or the next flush would follow a dangling one.
    pending_ -= static_cast<std::size_t>(std::erase(slotPeers_[p.place], &p));
  }
  if (id < peerIndex_.size()) peerIndex_[id] = nullptr;
  if (!p.hello) awaitingHello_--;
  peers_.erase(it);
}

void RoomServerCore::Kick(Peer& p, FailCode code, const std::string& reason, std::uint8_t version) {
  if (p.closing) return;
  Log(ServerLogLevel::Warn, "closing " + Who(p) + ": " + reason);
  // Whatever was queued is thrown away, so the refusal is all that goes out. Its first byte is the
  // wire version, which the loop below overwrites with the one asked for.
  p.reliable.Take();
  p.unreliable.Take();
  Send(p, msg::Refused{code, reason});
  for (auto& packet : p.reliable.Take()) {
    if (!packet.empty()) packet[0] = version;
    transport_.Send(p.id, Channel::Reliable, packet);
  }
  // The refusal is pushed out before the link is closed. The peer itself is only marked: Step or
  // the sweep removes it once nobody holds a reference to it.
  transport_.Flush();
  transport_.Disconnect(p.id);
  p.closing = true;
  kicks_++;
}

// ------------------------------------------------------------ room state

void RoomServerCore::On(Peer& p, const msg::SetProperties& m) {
  if (!p.room) return Refuse(p, "properties outside a room");
  Room& r = *p.room;
  msg::Properties out;
  out.setter = p.actor;
  for (auto& [k, v] : m.props) {
    if (k == kPublicUrlProperty) {
      Refuse(p, "setting the server's property " + Quote(k));
      continue;
    }
    // The match settings are the host's to choose; a write from anyone
    // else would set up (or stall) every member's match.
    if (r.master != p.actor) {
      Refuse(p, "room properties from a member that is not the master client");
      // One refusal is enough for the whole message, as the sender is no more the master for its
      // remaining keys.
      break;
    }
    // The limit concerns new keys only; a room that is full can still change the values it has.
    if (!r.props.count(k) && r.props.size() >= limits_.maxRoomProperties) {
      Refuse(p, "property " + Quote(k) + " beyond the room's " + std::to_string(limits_.maxRoomProperties));
      continue;
    }
    r.props[k] = v;
    out.props[k] = v;
  }
  // The setter gets it as well, so the member that set a property hears which of its keys were
  // taken.
  if (!out.props.empty()) Broadcast(r, out, 0);
}

void RoomServerCore::On(Peer& p, const msg::SetRoomOpen& m) {
  if (!p.room || p.room->master != p.actor) return Refuse(p, "opening or closing a room it is not master of");
  // Only joins look at this. A lost member can resume its seat in a closed room.
  p.room->open = m.open;
  Log(ServerLogLevel::Info, std::string("room ") + (m.open ? "opened: " : "closed to joiners: ") + Quote(p.room->name));
}

void RoomServerCore::On(Peer& p, const msg::Rpc& m) {
  if (!p.room) return Refuse(p, "a remote call outside a room");
  Room& r = *p.room;
  // The call is encoded once and shared by the relay, the replays and the buffer. SendEncoded and
  // Keep leave scratch_ alone, but Send encodes into it, so Send must not be used before the call
  // is stored.
  scratch_.clear();
  // Milliseconds since the room was made: 2.5 s in, it is 2500. Clamped because converting a value
  // that does not fit the integer is undefined.
  const auto atMs = static_cast<std::uint32_t>(std::clamp((now_ - r.createdAt) * 1000.0, 0.0, 4294967295.0));
  EncodeMessage(scratch_, msg::RpcFrom{p.actor, m.view, m.method, m.args, m.target, atMs, m.methodIndex});
  if (m.target == RpcTarget::Player) {
    if (m.targetActor == p.actor) return;
    if (Peer* to = r.members.Find(m.targetActor)) return SendEncoded(*to, scratch_, Channel::Reliable);
    // A call to an inactive member waits in its replay; one to an actor without a seat is dropped
    // quietly.
    auto s = r.seats.find(m.targetActor);
    if (s != r.seats.end() && s->second.inactive) Keep(r, m.targetActor, s->second, scratch_);
    return;
  }
  for (const Member& to : r.members)
    if (to.actor != p.actor) SendEncoded(*to.peer, scratch_, Channel::Reliable);
  KeepForInactive(r, scratch_, p.actor);
  if (m.target != RpcTarget::AllBuffered) return;
  auto mine = std::count_if(r.buffered.begin(), r.buffered.end(),
                            [&p](const BufferedCall& c) { return c.sender == p.actor; });
  // The members present have had the call by now; past the limit it is only missing for those who
  // join later.
  if (mine >= limits_.maxBufferedPerSender) {
    counters_.bufferedRefused++;
    const std::string name = m.methodIndex < 0 ? Quote(m.method) : "call #" + std::to_string(m.methodIndex);
    Log(ServerLogLevel::Warn, "refused: buffering " + name + " beyond " +
                                  std::to_string(limits_.maxBufferedPerSender) + " calls from " + Who(p));
    return;
  }
  r.buffered.push_back({p.actor, m.view, scratch_});
}

void RoomServerCore::On(Peer& p, const msg::Create& m) {
  if (!p.room) return Refuse(p, "a creation outside a room");
  Room& r = *p.room;
  // Each actor creates within its own block of ids. If a block had 1000, actor 3 could use 3001 to
  // 3999; 3000 itself is refused.
  const std::int32_t base = p.actor * kViewIdsPerActor;
  // Computed in 64 bits, so a huge first view or count cannot wrap round into the permitted block.
  // The loop below runs over at most one block for the same reason.
  const std::int64_t last = static_cast<std::int64_t>(m.firstView) + m.viewCount - 1;
  if (m.viewCount == 0 || m.firstView <= base || last >= base + kViewIdsPerActor || m.path.empty())
    return Refuse(p, "creation with view " + std::to_string(m.firstView) + " outside its own ids");
  for (std::int64_t v = m.firstView; v <= last; ++v)
    if (ObjectOf(r, static_cast<std::int32_t>(v))) return Refuse(p, "creation over view " + std::to_string(v));
  if (!PlausiblePlace(m.position, m.rotation)) return Refuse(p, "creation of " + Quote(m.path) + " at a place outside any world");
  // Counted by creator and not by owner, so handing objects over does not make room for more.
  const auto held = std::count_if(r.objects.begin(), r.objects.end(), [&p](const auto& kv) { return kv.second.creator == p.actor; });
  if (static_cast<std::size_t>(held) >= limits_.maxObjectsPerMember)
    return Refuse(p, "creation beyond " + std::to_string(limits_.maxObjectsPerMember) + " objects of one member");
  ControlChanged(r);
  r.objects[m.firstView] = NetObject{p.actor, p.actor, m.viewCount, m.path, m.position, m.rotation};
  Broadcast(r, msg::CreatedFrom{p.actor, p.actor, m.firstView, m.viewCount, m.path, m.position, m.rotation}, p.actor);
}

void RoomServerCore::On(Peer& p, const msg::Destroy& m) {
  if (!p.room) return Refuse(p, "a destroy outside a room");
  Room& r = *p.room;
  // Looks for the object's first view only; a view further inside an object is not found and does
  // not destroy it.
  auto it = r.objects.find(m.view);
  if (it == r.objects.end()) {
    if (DropIfStale(p, m.view, "destroy", false)) return;
    // An object of a member who has left went with them; a client that had
    // not yet heard destroys it again. Nothing to undo, nothing to refuse.
    const std::int32_t creator = m.view / kViewIdsPerActor;
    if (creator > 0 && creator != p.actor && !r.seats.count(creator)) {
      counters_.staleDropped++;
      Log(ServerLogLevel::Debug, "destroy of view " + std::to_string(m.view) + " of a departed member, from " + Who(p));
      return;
    }
    return Refuse(p, "destroy of unknown object " + std::to_string(m.view));
  }
  if (Controller(r, m.view) != p.actor) {
    if (DropIfStale(p, m.view, "destroy", false)) return;
    return Refuse(p, "destroy of view " + std::to_string(m.view) + " it does not control");
  }
  const std::int32_t first = it->first, last = first + static_cast<std::int32_t>(it->second.count);
  // Without this a later joiner would be sent calls for an object that no longer exists.
  std::erase_if(r.buffered, [&](const BufferedCall& c) { return c.view >= first && c.view < last; });
  NoteMoved(r, {first, it->second.count, p.actor, 0, Moved::How::Destroyed, now_});
  ControlChanged(r);
  r.objects.erase(it);
  Broadcast(r, msg::DestroyedFrom{p.actor, m.view}, p.actor);
}

void RoomServerCore::On(Peer& p, const msg::Transfer& m) {
  if (!p.room) return Refuse(p, "a transfer outside a room");
  Room& r = *p.room;
  if (Controller(r, m.view) != p.actor) {
    if (DropIfStale(p, m.view, "transfer", false)) return;
    return Refuse(p, "transfer of view " + std::to_string(m.view) + " it does not control");
  }
  // An inactive member cannot be given anything, as it is not in the active list.
  if (!r.members.Has(m.newOwner)) return Refuse(p, "transfer to absent actor " + std::to_string(m.newOwner));
  ControlChanged(r);
  // Scene views have low ids and are handed over one by one. Others belong to an object, whose
  // owner counts for all its views, so those move together.
  if (m.view < kViewIdsPerActor) {
    r.sceneOwners[m.view] = m.newOwner;
    NoteMoved(r, {m.view, 1, p.actor, m.newOwner, Moved::How::HandedOver, now_});
  } else {
    // Finds the object that covers the view: with one starting at 5 for three views, 6 leads back
    // to 5. It must exist, since Controller named the sender for this view.
    auto it = std::prev(r.objects.upper_bound(m.view));
    it->second.owner = m.newOwner;
    NoteMoved(r, {it->first, it->second.count, p.actor, m.newOwner, Moved::How::HandedOver, now_});
  }
  Broadcast(r, msg::OwnerChanged{p.actor, m.view, m.newOwner}, p.actor);
}

void RoomServerCore::On(Peer& p, const msg::State& m) {
  if (!p.room) return;
  Room& r = *p.room;
  // A peer's last answer stands until control in its room changes (no
  // answer is kept for a view it does not control, nor for view 0).
  if (m.view != p.controlsView || r.controlEpoch != p.controlsEpoch) {
    if (Controller(r, m.view) != p.actor) {
      if (DropIfStale(p, m.view, "state", true)) return;
      counters_.refusedAuthority++;
      Log(ServerLogLevel::Debug, "refused: state of view " + std::to_string(m.view) + " from " + Who(p));
      return;
    }
    p.controlsView = m.view;
    p.controlsEpoch = r.controlEpoch;
  }
  scratch_.clear();
  EncodeMessage(scratch_, msg::StateFrom{m.view, m.payload});
  // Unreliable and not kept for inactive seats: a newer state soon replaces a lost one.
  for (const Member& to : r.members)
    if (to.actor != p.actor) SendEncoded(*to.peer, scratch_, Channel::Unreliable);
}

void RoomServerCore::NoteMoved(Room& r, Moved m) {
  // Control that stays with the same actor makes nothing stale.
  if (m.from == m.to) return;
  // Pruned with each new entry, so the list holds little more than one grace period of changes.
  std::erase_if(r.moved, [this](const Moved& old) { return now_ - old.at > limits_.staleGrace; });
  r.moved.push_back(m);
}

bool RoomServerCore::DropIfStale(Peer& p, std::int32_t view, const std::string& what, bool afterHandOver) {
  Room& r = *p.room;
  // Newest first, so the last change that took the view from this sender decides. If even that is
  // past the grace, the older ones are too.
  for (auto it = r.moved.rbegin(); it != r.moved.rend(); ++it) {
    const Moved& m = *it;
    if (view < m.first || view >= m.first + static_cast<std::int32_t>(m.count) || m.from != p.actor) continue;
    // State may still be on its way after a hand-over and is excused. A destroy or transfer is
    // not, and the caller goes on to refuse it.
    if (m.how == Moved::How::HandedOver && !afterHandOver) continue;
    const double ago = now_ - m.at;
    if (ago > limits_.staleGrace) return false;
    counters_.staleDropped++;
    const char* how = m.how == Moved::How::Destroyed         ? "it destroyed"
                      : m.how == Moved::How::LeftWithCreator ? "that left with its creator"
                                                             : "it handed to actor ";
    std::string line = "stale: " + what + " of view " + std::to_string(view) + ", " + how;
    if (m.how == Moved::How::HandedOver) line += std::to_string(m.to);
    char secs[32];
    std::snprintf(secs, sizeof secs, " %.3f s before, from ", ago);
    Log(ServerLogLevel::Debug, line + secs + Who(p));
    return true;
  }
  return false;
}

// Steps back from the first object beyond the view to the one that starts at or before it, then
// checks its length: an object at 5 with three views covers 7, while 8 belongs to none.
const RoomServerCore::NetObject* RoomServerCore::ObjectOf(const Room& r, std::int32_t view) const {
  auto it = r.objects.upper_bound(view);
  if (it == r.objects.begin()) return nullptr;
  --it;
  if (view >= it->first + static_cast<std::int32_t>(it->second.count)) return nullptr;
  return &it->second;
}

// 0 means that nobody may act, for a view that is not positive or has no object. A scene view
// without an owner, or an owner without a seat, falls to the master client.
std::int32_t RoomServerCore::Controller(const Room& r, std::int32_t view) const {
  if (view <= 0) return 0;
  std::int32_t owner = 0;
  if (view < kViewIdsPerActor) {
    auto it = r.sceneOwners.find(view);
    if (it != r.sceneOwners.end()) owner = it->second;
  } else {
    const NetObject* o = ObjectOf(r, view);
    if (!o) return 0;
    owner = o->owner;
  }
  // An inactive owner keeps its views: nobody acts for them until it is back.
  return r.seats.count(owner) ? owner : r.master;
}

std::size_t RoomServerCore::ViewCount() const {
  std::size_t n = 0;
  for (auto& [name, r] : rooms_) {
    // Scene views count only once they have been handed to someone; the rest have no entry.
    n += r.sceneOwners.size();
    for (auto& [view, o] : r.objects) n += o.count;
  }
  return n;
}

std::size_t RoomServerCore::InactiveSeatCount() const { return inactiveSeats_; }

std::size_t RoomServerCore::ReplayBytes() const {
  std::size_t n = 0;
  for (auto& [name, r] : rooms_)
    for (auto& [actor, s] : r.seats) n += s.kept.Capacity();
  return n;
}

std::size_t RoomServerCore::SeatRecordBytes() const {
  std::size_t n = 0;
  for (auto& [name, r] : rooms_)
    for (auto& [actor, s] : r.seats)
      if (s.inactive)
        // The map node's links and key beside the record.
        n += sizeof(s) + 4 * sizeof(void*) + s.name.capacity() + s.userId.capacity() + s.token.capacity();
  return n;
}

std::size_t RoomServerCore::BufferedCallCount() const {
  std::size_t n = 0;
  for (auto& [name, r] : rooms_) n += r.buffered.size();
  return n;
}

std::optional<RoomServerCore::RoomInfo> RoomServerCore::FindRoom(std::string_view name) const {
  auto it = rooms_.find(name);
  if (it == rooms_.end()) return std::nullopt;
  const Room& r = it->second;
  RoomInfo info{r.name, r.gameVersion, r.master, {}, {}, r.buffered.size(), r.objects.size(), r.open};
  for (const Member& to : r.members) info.actors.push_back(to.actor);
  for (auto& [a, s] : r.seats)
    if (s.inactive) info.inactive.push_back(a);
  return info;
}

// Returns the first broken rule in words, or an empty string when all hold. The rooms are checked
// first and then the peers, since a link between the two can be wrong from either side.
std::string RoomServerCore::CheckConsistency() const {
  std::size_t seated = 0;
  for (const auto& [name, r] : rooms_) {
    if (r.seats.empty()) return "room " + Quote(name) + " has no members";
    if (!r.seats.count(r.master)) return "the master of " + Quote(name) + " is not a member";
    if (!r.members.Has(r.master) && !r.members.empty()) return "the master of " + Quote(name) + " is inactive while others are not";
    std::size_t inactive = 0;
    for (const auto& [actor, s] : r.seats) {
      // Equal values are the error: either inactive yet listed as a member, or active yet not
      // listed.
      if (s.inactive == r.members.Has(actor)) return "seat " + std::to_string(actor) + " of " + Quote(name) + " is both or neither";
      inactive += s.inactive;
    }
    if (r.members.size() + inactive != r.seats.size()) return "a member of " + Quote(name) + " has no seat";
    for (const auto& [actor, peer, record] : r.members) {
      auto it = peers_.find(peer);
      if (it == peers_.end() || &it->second != record) return "a member of " + Quote(name) + " is no peer";
      if (it->second.room != &r || it->second.actor != actor) return "peer " + std::to_string(peer) + " is seated elsewhere";
      if (actor >= r.nextActor) return "actor " + std::to_string(actor) + " was never handed out";
    }
    for (const auto& [view, o] : r.objects)
      if (!r.seats.count(o.creator)) return "an object of " + Quote(name) + " outlived its creator";
    for (const BufferedCall& c : r.buffered)
      if (!r.seats.count(c.sender)) return "a buffered call of " + Quote(name) + " outlived its sender";
    seated += r.members.size();
  }
  std::size_t inRooms = 0;
  for (const auto& [id, p] : peers_) {
    if (!p.room) continue;
    ++inRooms;
    auto it = rooms_.find(p.room->name);
    if (it == rooms_.end() || &it->second != p.room) return "peer " + std::to_string(id) + " is in a closed room";
  }
  // Each member was matched to a peer above, so equal totals mean that no peer believes itself
  // seated without its room knowing.
  if (seated != inRooms) return "seats and seated peers differ";
  return {};
}

// ------------------------------------------------------------ sending

void RoomServerCore::Send(Peer& p, const Message& m, Channel ch) {
  scratch_.clear();
  EncodeMessage(scratch_, m);
  SendEncoded(p, scratch_, ch);
}

void RoomServerCore::SendEncoded(Peer& p, std::span<const std::uint8_t> encoded, Channel ch) {
  (ch == Channel::Reliable ? p.reliable : p.unreliable).AddEncoded(encoded);
  // Only reliable messages to a peer with a seat are kept for replay. Enter and Resume use this:
  // what they send before the seat or p.room is set goes uncounted.
  if (ch == Channel::Reliable && p.room)
    if (auto s = p.room->seats.find(p.actor); s != p.room->seats.end()) Keep(*p.room, p.actor, s->second, encoded);
  counters_.messagesOut++;
  // A peer is filed once however much is queued for it. The place is stored with it so that
  // RemovePeer finds the right list.
  if (!p.dirty) {
    p.dirty = true;
    p.place = spread_ ? static_cast<std::size_t>(RelayPlace(p.id, slots_)) : 0;
    slotPeers_[p.place].push_back(&p);
    pending_++;
  }
}

void RoomServerCore::Broadcast(Room& r, const Message& m, std::int32_t except, Channel ch) {
  // Has its own buffer instead of scratch_, so a caller's encoded message survives a broadcast.
  Bytes encoded;
  EncodeMessage(encoded, m);
  for (const Member& to : r.members)
    if (to.actor != except) SendEncoded(*to.peer, encoded, ch);
  if (ch == Channel::Reliable) KeepForInactive(r, encoded, except);
}

std::size_t RoomServerCore::MemberCount() const {
  std::size_t n = 0;
  for (auto& [id, p] : peers_) n += p.room ? 1 : 0;
  return n;
}

void RoomServerCore::SendPending(Peer& p) {
  // Its seat is looked up at most twice a second, not with every datagram.
  if (now_ >= p.nextHeardCheck) {
    p.nextHeardCheck = now_ + 0.5;
    TellHeard(p, 0.5);
  }
  // Cleared only after TellHeard: sending with the mark already off would file the peer again in
  // the list being walked.
  p.dirty = false;
  for (auto* w : {&p.reliable, &p.unreliable}) {
    const Channel ch = w == &p.reliable ? Channel::Reliable : Channel::Unreliable;
    w->Drain([&](std::span<const std::uint8_t> packet) {
      counters_.packetsOut++;
      counters_.bytesOut += packet.size();
      transport_.Send(p.id, ch, packet);
    });
  }
}

void RoomServerCore::SendAll() {
  for (auto& place : slotPeers_) {
    for (Peer* p : place) SendPending(*p);
    place.clear();
  }
  pending_ = 0;
}

void RoomServerCore::Flush() {
  const auto& bounds = ServerCounters::kRelayBounds;
  auto observe = [&](double took) {
    // The first bound not below the time taken: with bounds of 1 and 5 ms, 3 ms falls in the
    // second slot. A time above all bounds goes in one slot past them.
    const std::size_t slot = static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), took) - bounds.begin());
    counters_.relayLatency[slot]++;
    counters_.relayLatencySum += took;
  };
  if (!spread_) {
    const bool sent = pending_ > 0;
    SendAll();
    transport_.Flush();
    if (sent && arrivedAt_ >= 0) observe(RealSeconds() - arrivedAt_);
    if (sent) arrivedAt_ = -1;
    return;
  }
  // How late each place's sends left beyond its due time, for the places
  // that sent; the flush's end is added below.
  std::array<double, 8> late{};
  std::size_t lateCount = 0;
  bool sent = false;
  int places = 0;
  // Works through the places due by now, at most one full round. nextSlot_ counts on without end
  // and its remainder picks the list: 109 with 50 places is list 9.
  while (pending_ > 0 && places < slots_ && static_cast<double>(nextSlot_) * slotSpacing_ <= now_) {
    auto& place = slotPeers_[static_cast<std::size_t>(nextSlot_ % slots_)];
    const double due = static_cast<double>(nextSlot_) * slotSpacing_;
    for (Peer* p : place) SendPending(*p);
    if (!place.empty()) {
      sent = true;
      // At most eight places are sampled in one flush; the sends of the others leave all the same.
      if (lateCount < late.size()) late[lateCount++] = now_ - due;
    }
    pending_ -= place.size();
    place.clear();
    places++;
    nextSlot_++;
  }
  // Behind by a whole tick: every place has sent; the next is the next due.
  if (places == slots_)
    nextSlot_ = std::max(nextSlot_, static_cast<std::int64_t>(std::floor(now_ / slotSpacing_)) + 1);
  if (!sent) return;
  transport_.Flush();
  const double stepTook = RealSeconds() - stepStartedAt_;
  // Adds the time the step has really taken, since now_ has stood still from its start.
  for (std::size_t i = 0; i < lateCount; ++i) observe(late[i] + stepTook);
}

}  // namespace qm
