/*
 * Start opens the shards' sockets and ties their cores to one directory on the caller's thread,
 * and Launch then gives each shard a thread that runs Loop. From then on a running shard's core
 * belongs to its thread, and readers get the snapshot that thread copies out under the shard's
 * mutex. Stopping goes the other way: raise the flag, join the thread, withdraw the shard's home
 * from the directory. Stop frees the servers only after that.
 */
#include "platform/multiplayer/ShardedServer.h"

namespace qm {

// Shard 0 must open; a later failure is fatal only with requireAll, otherwise the loop ends there,
// so the running shards have no gap in their numbering. An early return destroys `s`, whose
// destructor shuts down the shards already opened.
std::unique_ptr<ShardedServer> ShardedServer::Start(ShardedServerOptions options, std::string* error) {
  auto s = std::unique_ptr<ShardedServer>(new ShardedServer());
  s->bind_ = options.udp.bind;
  s->log_ = options.udp.log;
  if (options.directory) {
    s->directory_ = options.directory;
  } else {
    s->local_ = std::make_unique<LocalRoomDirectory>(std::chrono::seconds(15), options.spread);
    s->directory_ = s->local_.get();
  }
  const std::size_t count = std::max<std::size_t>(options.shards, 1);
  for (std::size_t i = 0; i < count; ++i) {
    UdpServerOptions o = options.udp;
    if (options.udp.port != 0) {
      // The sum is wider than 16 bits, so it cannot wrap: from base port 65534, shard 1 gets 65535
      // and shard 2 is refused.
      if (options.udp.port + i > 65535) {
        if (error) *error = "shard " + std::to_string(i) + " would need a port above 65535";
        if (i == 0 || options.requireAll) return nullptr;
        break;
      }
      o.port = static_cast<std::uint16_t>(options.udp.port + i);
    }
    const std::string tag = "shard " + std::to_string(i) + ": ";
    if (options.udp.log) {
      ServerLogFn log = options.udp.log;
      // Captured by value, because the core keeps this function long after the loop's locals are
      // gone.
      o.log = [log, tag](ServerLogLevel l, const std::string& text) { log(l, tag + text); };
    }
    std::string why;
    int wakeFd = -1;
    std::uint16_t webPort = 0;
    std::unique_ptr<Transport> extra;
    if (options.extra) {
      extra = options.extra(i, &wakeFd, &webPort, &why);
      // Null with no reason means this shard simply has no second transport; only null with a
      // reason is a failure.
      if (!extra && !why.empty()) {
        if (i == 0 || options.requireAll) {
          if (error) *error = tag + why;
          return nullptr;
        }
        if (s->log_) s->log_(ServerLogLevel::Warn, tag + why + "; running " + std::to_string(i) + " shards");
        break;
      }
    }
    auto server = UdpRoomServer::Start(o, &why, std::move(extra), wakeFd);
    if (!server) {
      if (i == 0 || options.requireAll) {
        if (error) *error = tag + why;
        return nullptr;
      }
      if (s->log_) s->log_(ServerLogLevel::Warn, tag + why + "; running " + std::to_string(i) + " shards");
      break;
    }
    auto shard = std::make_unique<Shard>();
    // The port is read back from the server, since with a configured port of 0 it is known only
    // once the socket is open.
    shard->home = RoomHome{options.homeHost, server->Port(), webPort};
    shard->server = std::move(server);
    s->shards_.push_back(std::move(shard));
  }
  if (s->local_)
    for (auto& shard : s->shards_) s->local_->AddHome(shard->home);
  // Done before Launch, while no shard thread is stepping these cores.
  for (auto& shard : s->shards_) shard->server->Core().SetDirectory(s->directory_, shard->home);
  return s;
}

ShardedServer::~ShardedServer() { Stop(); }

// Reads the core without a lock, so it must run on the shard's own thread, or before that thread
// exists. The mutex covers only the final copy.
void ShardedServer::TakeSnapshot(Shard& s, bool running) {
  ShardSnapshot snap;
  if (s.server) {
    RoomServerCore& core = s.server->Core();
    snap.peers = core.PeerCount();
    snap.rooms = core.RoomCount();
    snap.members = core.MemberCount();
    snap.views = core.ViewCount();
    snap.buffered = core.BufferedCallCount();
    snap.counters = core.Counters();
    snap.transport = s.server->Stats();
  }
  snap.running = running;
  snap.takenAt = SteadySeconds();
  std::lock_guard lock(s.mu);
  s.snapshot = snap;
}

void ShardedServer::Loop(Shard& s) {
  double next = 0;
  while (!s.stop.load(std::memory_order_relaxed)) {
    s.server->Step(5);
    const double now = SteadySeconds();
    // Cheap enough at this pace; a reader never touches the core itself.
    if (now >= next) {
      next = now + 0.25;
      TakeSnapshot(s, true);
    }
  }
  s.server->Core().CloseAll();
  // Must come before Shutdown, which destroys the core this reads.
  TakeSnapshot(s, false);
  s.server->Shutdown();
}

void ShardedServer::Launch() {
  for (auto& shard : shards_) {
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (shard->thread.joinable()) continue;
    TakeSnapshot(*shard, true);
    Shard* raw = shard.get();
    shard->thread = std::thread([raw] { Loop(*raw); });
  }
}

void ShardedServer::StopShard(std::size_t i) {
  if (i >= shards_.size()) return;
  Shard& s = *shards_[i];
  s.stop.store(true);
  // A launched shard shuts its server down at the end of Loop; one without a thread is shut down
  // here.
  if (s.thread.joinable()) s.thread.join();
  else if (s.server) s.server->Shutdown();
  // Its rooms are gone; nothing may be sent there any more.
  directory_->Withdraw(s.home);
  if (log_) log_(ServerLogLevel::Info, "shard " + std::to_string(i) + " stopped");
}

void ShardedServer::Stop() {
  // All flags go up before the first join, so the shards' goodbye waits of up to 0.2 s overlap
  // instead of adding up.
  for (auto& shard : shards_) shard->stop.store(true);
  for (std::size_t i = 0; i < shards_.size(); ++i)
    if (shards_[i]->thread.joinable() || shards_[i]->server) StopShard(i);
  // With threads joined and servers gone, a second Stop, such as the destructor's, finds nothing
  // to do.
  for (auto& shard : shards_) shard->server.reset();
}

ShardSnapshot ShardedServer::Snapshot(std::size_t i) const {
  std::lock_guard lock(shards_[i]->mu);
  return shards_[i]->snapshot;
}

ShardSnapshot ShardedServer::Total() const {
  ShardSnapshot t;
  const double now = SteadySeconds();
  for (std::size_t i = 0; i < shards_.size(); ++i) {
    const ShardSnapshot s = Snapshot(i);
    // Snapshots come about every 0.25 s, so 2 s means roughly eight were missed. Stopped shards
    // don't count as stale.
    if (s.running && now - s.takenAt > 2.0) t.fresh = false;
    t.peers += s.peers;
    t.members += s.members;
    t.rooms += s.rooms;
    t.views += s.views;
    t.buffered += s.buffered;
    t.running = t.running || s.running;
    // Fields are summed by hand: a counter added to ServerCounters stays at its default in the
    // total until it is added here too.
    ServerCounters& c = t.counters;
    const ServerCounters& d = s.counters;
    c.peersTotal += d.peersTotal;
    c.messagesIn += d.messagesIn, c.messagesOut += d.messagesOut;
    c.packetsIn += d.packetsIn, c.packetsOut += d.packetsOut;
    c.bytesIn += d.bytesIn, c.bytesOut += d.bytesOut;
    c.roomsCreated += d.roomsCreated, c.roomsClosed += d.roomsClosed;
    c.malformed += d.malformed, c.oversized += d.oversized, c.refusedAuthority += d.refusedAuthority;
    c.throttled += d.throttled, c.floodDisconnects += d.floodDisconnects;
    c.failedJoins += d.failedJoins, c.joinsThrottled += d.joinsThrottled, c.bufferedRefused += d.bufferedRefused;
    c.helloTimeouts += d.helloTimeouts, c.staleDropped += d.staleDropped;
    c.redirects += d.redirects, c.directoryUnavailable += d.directoryUnavailable;
    c.directoryThrottled += d.directoryThrottled;
    c.seatsKept += d.seatsKept, c.seatsResumed += d.seatsResumed, c.seatsExpired += d.seatsExpired;
    c.seatsOverflowed += d.seatsOverflowed, c.resumesRefused += d.resumesRefused;
    c.resumesThrottled += d.resumesThrottled;
    for (std::size_t k = 0; k < ServerCounters::kReasons; ++k)
      c.createRefused[k] += d.createRefused[k], c.joinRefused[k] += d.joinRefused[k];
    for (std::size_t k = 0; k < c.relayLatency.size(); ++k) c.relayLatency[k] += d.relayLatency[k];
    c.relayLatencySum += d.relayLatencySum;
    TransportStats& x = t.transport;
    const TransportStats& y = s.transport;
    x.packetsSent += y.packetsSent, x.packetsReceived += y.packetsReceived;
    x.bytesSent += y.bytesSent, x.bytesReceived += y.bytesReceived;
    x.datagramsSent += y.datagramsSent, x.datagramsReceived += y.datagramsReceived;
    x.datagramBytesSent += y.datagramBytesSent, x.datagramBytesReceived += y.datagramBytesReceived;
  }
  return t;
}

}  // namespace qm
