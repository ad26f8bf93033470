// quillmarch-server: the room server on UDP, and on a web port for
// browsers (the web client's files over HTTP, its players over WebSocket,
// in the same rooms). Prints "listening on ADDR:PORT" once it accepts
// connections, then "web listening on ADDR:PORT" when the web port is
// open; exits 0 on SIGINT or SIGTERM after closing its peers. Log lines go
// to standard error.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "app/args/GameIdentity.h"
#include "app/args/ProgramArgs.h"
#include "app/server/ServerMetrics.h"
#include "platform/ops/HttpResponder.h"
#include "platform/ops/MetricsBoard.h"
#include "platform/fleet/RedisRoomDirectory.h"
#include "platform/multiplayer/ShardedServer.h"
#include "platform/multiplayer/UdpRoomServer.h"
#include "platform/multiplayer/WebSocketServerTransport.h"
#include "platform/multiplayer/WebStaticFiles.h"

namespace {

// Reads the flags into option structs, then serves either with one UdpRoomServer, run on the main
// thread, or, for several shards or a fleet, with a ShardedServer through RunShards. Both ways
// keep the same order: open the sockets, install the signal handlers, open the metrics port, print
// the listening lines, serve, mark the board as draining, print the last figures and stop. A
// signal does no more than set this flag, which the serving loops watch. Figures reach the metrics
// port through a MetricsBoard: a publish step renders them about once a second, and HTTP requests
// are answered from the board.
std::atomic<bool> gStop{false};
// A handler may interrupt code at any point, even inside printf or an allocation, so it only
// stores to the atomic. Printing and closing are left to the normal flow after the serving loop.
void OnSignal(int) { gStop.store(true); }

constexpr const char* kUsage =
    "usage: quillmarch-server [--bind ADDR] [--port N] [--max-peers N] [--max-peers-per-host N]\n"
    "                         [--send-tick MS] [--log-level debug|info|warn]\n"
    "                         [--stats SECONDS] [--web-port N] [--web-root DIR]\n"
    "                         [--web-bind ADDR] [--web-origin ORIGIN] [--public-url URL]\n"
    "                         [--web-max-connections N] [--metrics-port N]\n"
    "                         [--metrics-bind ADDR] [--shards N] [--redis HOST:PORT]\n"
    "                         [--public-address HOST] [--redis-password-file FILE]\n"
    "                         [--redis-prefix PREFIX] [--directory-ttl SECONDS] [--seat-ttl S] [--help]\n"
    "  --bind ADDR        address to listen on (default 127.0.0.1)\n"
    "  --port N           UDP port (default 27960)\n"
    "  --max-peers N      connections at once, per shard (default 4096)\n"
    "  --max-peers-per-host N\n"
    "                     connections from one IP address at once (default 256; 0: no limit)\n"
    "  --seat-ttl S       keep the seat of a player whose link is lost for at most S\n"
    "                     seconds (a room asks for 60 by default; default cap 300;\n"
    "                     0: a lost link leaves at once)\n"
    "  --send-tick MS     relay to each peer once per MS milliseconds: fewer datagrams,\n"
    "                     up to MS more latency (default 50, within the remote players'\n"
    "                     playback delay; 0: at once)\n"
    "  --log-level L      least important line to print (default info)\n"
    "  --stats SECONDS    print peers, rooms, network views, buffered calls, messages,\n"
    "                     bytes, refusals and stale drops (and the web port's players,\n"
    "                     files served, refusals and bad messages) every SECONDS, and\n"
    "                     once more on the way out\n"
    "  --web-port N       TCP port for browsers: the web client's files over HTTP and its\n"
    "                     players over WebSocket at /ws, on the --bind address (default\n"
    "                     27961; 0: no web port). When the default port is taken the\n"
    "                     server says so and serves UDP only; a port given here must open.\n"
    "  --web-bind ADDR    address of the web port (default: --bind's), e.g. 127.0.0.1\n"
    "                     behind a reverse proxy while UDP stays public\n"
    "  --web-root DIR     the web client's files (default: the built build/web/, i.e.\n"
    "                     ../web or ../../web beside this program, when it holds an\n"
    "                     index.html)\n"
    "  --web-origin ORIGIN\n"
    "                     let only pages from ORIGIN (e.g. https://play.example.org) open\n"
    "                     a WebSocket; repeat it or separate by commas (default: any)\n"
    "  --public-url URL   the address players reach the web port at, e.g.\n"
    "                     https://play.example.org; invitations carry URL/#CODE\n"
    "                     (default: http://BIND:WEBPORT when --bind names one address)\n"
    "  --web-max-connections N\n"
    "                     HTTP requests and WebSocket players at once, per shard\n"
    "                     (default 256)\n"
    "  --metrics-port N   TCP port for operators: Prometheus text at /metrics, and\n"
    "                     /healthz for load balancers (200 while serving, 503 when\n"
    "                     stuck or stopping) (default 0: none)\n"
    "  --metrics-bind ADDR\n"
    "                     address of the metrics port (default 127.0.0.1: only this\n"
    "                     machine; a scraper elsewhere needs e.g. 0.0.0.0)\n"
    "  --shards N         run N shards, each a thread with its own rooms, on UDP ports\n"
    "                     --port up to --port + N - 1 (and web ports --web-port up);\n"
    "                     any shard takes creates and joins and sends the client to\n"
    "                     the room's shard (default: a quarter of the cores, at most 8;\n"
    "                     a later shard whose port is taken is then left out). 1: one\n"
    "                     server, no redirects\n"
    "  --redis HOST:PORT  join a fleet: servers on the same Redis are one service (room\n"
    "                     codes unique across them, any server's port finds any room,\n"
    "                     new rooms go to the least loaded shard). If Redis goes away,\n"
    "                     rooms play on, creates and joins across servers are refused\n"
    "                     with the reason, and the server reconnects by itself\n"
    "  --public-address HOST\n"
    "                     the address other servers send this server's players to\n"
    "                     (default: --bind, when it names one address)\n"
    "  --redis-password-file FILE\n"
    "                     Redis's password, the first line of FILE (else the\n"
    "                     QM_REDIS_PASSWORD environment variable; never a flag)\n"
    "  --redis-prefix PREFIX\n"
    "                     start of every key, for fleets sharing one Redis (default qm:)\n"
    "  --directory-ttl SECONDS\n"
    "                     a dead server's rooms leave the directory this long after its\n"
    "                     last refresh (every third of it) (3 to 300, default 15)\n";

// Leaves out alone on failure. Callers narrow the number only after this range check, so a port of
// at most 65535 fits its 16-bit field without loss.
bool ParseInt(std::string_view s, long lo, long hi, long& out) {
  const std::optional<long> n = qm::args::Number<long>(s, lo, hi);
  if (n) out = *n;
  return n.has_value();
}

int Bad(const std::string& what) { return qm::args::Bad("quillmarch-server", what); }

// ../web beside the program: build/bin/quillmarch-server serves build/web;
// a test build's build/debug/bin/quillmarch-server finds it one more up.
std::string DefaultWebRoot() {
  char buf[4096];
  // On Linux this link names the running program, so the result does not depend on the working
  // directory. readlink adds no terminating zero, which is why the string below is built from the
  // returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  // With the program at /srv/build/bin/quillmarch-server this is /srv/build/bin, and the folders
  // tried are /srv/build/web and then /srv/web.
  const std::string bin = exe.substr(0, slash);
  for (const char* up : {"/../web", "/../../web"}) {
    std::string dir = qm::RealDirectory(bin + up);
    // A folder counts only if its index.html can be read, so one that merely has the right name is
    // passed over and the next is tried. An empty result makes the callers log that only WebSocket
    // players are served.
    if (!dir.empty() && access((dir + "/index.html").c_str(), R_OK) == 0) return dir;
  }
  return {};
}

// A check of the text only, shared by --public-url and --web-origin; it neither resolves nor
// contacts the host. A path is allowed here, so --web-origin has to rule it out by itself.
bool ValidPublicUrl(std::string_view u) {
  const bool scheme = u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0;
  if (!scheme || u.size() > 200) return false;
  // The index of the first character after the slashes: 7 for http, 8 for https. A bare scheme
  // ends right there, and a third slash would mean an empty host; both are refused.
  const std::size_t host = u.find("//") + 2;
  if (host >= u.size() || u[host] == '/') return false;
  // Spaces, control characters, quotes, angle brackets, backslashes and non-ASCII bytes are
  // refused. So is '#', because invitations append their own /#CODE and an earlier '#' would start
  // the fragment too soon.
  for (char c : u)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' ||
        c == '\\' || static_cast<unsigned char>(c) >= 0x7f)
      return false;
  return true;
}

// A shard keeps one core busy at full load, and the kernel's work for its
// datagrams (receive, copies, sends) takes most of another one; a quarter
// of the cores leaves room for that, the web port's threads and the host.
std::size_t DefaultShards() {
  const unsigned cores = std::thread::hardware_concurrency();
  // Integer division: 12 cores give 3 shards, 4 to 7 give 1, and 64 give 16, cut to 8.
  // hardware_concurrency may return 0 when the count is unknown, and the lower bound turns that
  // into 1.
  return std::clamp<std::size_t>(cores / 4, 1, 8);
}

// Prints one line of key=value pairs for both ways of serving. The tail must begin with its own
// space, as it is joined straight to the last pair; an empty tail adds nothing. The flush lets a
// program reading a pipe see the line at once.
void PrintStats(std::size_t peers, std::size_t rooms, std::size_t views, std::size_t buffered,
                const qm::ServerCounters& c, const std::string& tail) {
  std::fprintf(stdout,
               "stats peers=%zu rooms=%zu views=%zu buffered=%zu msgs_in=%llu msgs_out=%llu bytes_in=%llu "
               "bytes_out=%llu refused=%llu stale=%llu malformed=%llu throttled=%llu%s\n",
               peers, rooms, views, buffered, static_cast<unsigned long long>(c.messagesIn),
               static_cast<unsigned long long>(c.messagesOut), static_cast<unsigned long long>(c.bytesIn),
               static_cast<unsigned long long>(c.bytesOut), static_cast<unsigned long long>(c.refusedAuthority),
               static_cast<unsigned long long>(c.staleDropped), static_cast<unsigned long long>(c.malformed),
               static_cast<unsigned long long>(c.throttled), tail.c_str());
  std::fflush(stdout);
}

// What the fleet flags gather. Only --redis sets on, and main fills an absent publicAddress from
// --bind before RunShards gets the struct, so a fleet that is on has an address to give to other
// servers.
struct Fleet {
  bool on = false;
  qm::fleet::RedisDirectoryOptions redis;
  std::string publicAddress;
};

// Checks length and characters only, without looking the name up. The colon is let through so that
// an IPv6 address can be given.
bool ValidHost(std::string_view h) {
  if (h.empty() || h.size() > 255) return false;
  for (char c : h)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '_') return false;
  return true;
}

// The server as several shards: each serves on its own thread; this one
// prints, publishes metrics and waits for the signal.
int RunShards(qm::UdpServerOptions o, qm::WebServerOptions web, std::string publicUrl, const std::string& webBind,
              bool webPortGiven, bool webRootGiven, const qm::ops::HttpResponderOptions& metrics, std::size_t shards,
              bool shardsGiven, long statsSeconds, Fleet fleet) {
  std::string error;
  qm::ShardedServerOptions so;
  // Declared before the sharded server, which gets only a raw pointer to it. Locals are destroyed
  // in reverse order, so the directory outlives the server on each return path, early ones
  // included.
  std::unique_ptr<qm::fleet::RedisRoomDirectory> directory;
  if (fleet.on) {
    // The directory and the sharded server get the same spread, so that both work with one
    // setting.
    fleet.redis.spread = so.spread;
    fleet.redis.log = [log = o.log](bool warn, const std::string& text) {
      log(warn ? qm::ServerLogLevel::Warn : qm::ServerLogLevel::Info, "fleet: " + text);
    };
    directory = std::make_unique<qm::fleet::RedisRoomDirectory>(fleet.redis);
    so.directory = directory.get();
    so.homeHost = fleet.publicAddress;
  }
  so.shards = shards;
  // A shard count given by the user must be met in full. With the default count, a later shard
  // whose port is taken may be left out, so code after Start uses ShardCount and not shards.
  so.requireAll = shardsGiven;
  // One slot per requested shard, sized before the callback below fills them by index. A slot
  // stays empty when that shard has no web port, and slot 0 exists because at least one shard is
  // requested.
  std::vector<std::string> webLines(shards);
  if (web.port != 0) {
    web.bind = webBind.empty() ? o.bind : webBind;
    web.maxPeersPerHost = o.limits.maxPeersPerHost;
    web.log = o.log;
    web.logPeerBase = qm::MultiTransport::Join(1, 0);
    if (!webRootGiven) web.webRoot = DefaultWebRoot();
    // Opens the web port of shard i, counting up from the first: with 27961, shard 2 gets 27963.
    // Options are copied for each shard so that its port does not carry over to the next. main has
    // already checked that the highest port fits 16 bits. The captured references are to locals of
    // RunShards, which must stay alive while the callback can be called.
    so.extra = [&](std::size_t i, int* wakeFd, std::uint16_t* webPort, std::string* why) -> std::unique_ptr<qm::Transport> {
      qm::WebServerOptions w = web;
      w.port = static_cast<std::uint16_t>(web.port + i);
      std::string err;
      auto t = qm::WebSocketServerTransport::Listen(w, &err);
      if (!t) {
        // As with one server: only a port asked for must open.
        if (webPortGiven) *why = err;
        else o.log(qm::ServerLogLevel::Warn, "shard " + std::to_string(i) + ": " + err + "; its browsers cannot join");
        return nullptr;
      }
      *wakeFd = t->WakeFd();
      *webPort = t->Port();
      webLines[i] = "web listening on " + t->Bind() + ":" + std::to_string(t->Port());
      return t;
    };
    o.log(qm::ServerLogLevel::Info, web.webRoot.empty() ? std::string("web: no web root (build/web is not built; --web-root names one): WebSocket players only")
                                                        : "web: serving files from " + web.webRoot);
    // A wildcard bind names no address that a browser could open, so no link is made up from it.
    // Otherwise the bind address and the first web port form the link. A --public-url from the
    // user is kept as given.
    if (publicUrl.empty() && web.bind != "0.0.0.0" && web.bind != "::")
      publicUrl = "http://" + web.bind + ":" + std::to_string(web.port);
    // Invitations lead to the first shard, which sends players on.
    o.log(qm::ServerLogLevel::Info, publicUrl.empty() ? std::string("web: no --public-url, so invitations carry no link")
                                                      : "web: invitations link to " + publicUrl + "/#CODE");
    o.publicUrl = publicUrl;
  } else {
    // Without a web port an invitation link would lead nowhere, so even a --public-url from the
    // user is dropped.
    o.publicUrl.clear();
  }
  // Copies the options as they are now. The public URL must be settled before this line, as a
  // later change to o would not be in the copy.
  so.udp = o;
  auto sharded = qm::ShardedServer::Start(so, &error);
  if (!sharded) {
    std::fprintf(stderr, "quillmarch-server: %s\n", error.c_str());
    return 1;
  }
  // The log says whether a password is used but never prints it. Failing to reach Redis gives only
  // a warning, whereas a failed ShardedServer::Start above ends the program.
  if (directory) {
    const qm::fleet::RedisEndpoint& e = fleet.redis.endpoint;
    o.log(qm::ServerLogLevel::Info, "fleet: room directory on Redis at " + e.host + ":" + std::to_string(e.port) +
                                        " (keys " + fleet.redis.prefix + "*, time to live " +
                                        std::to_string(static_cast<int>(fleet.redis.ttlSeconds)) + " s" +
                                        (e.password.empty() ? std::string() : ", with a password") +
                                        "); other servers send players to " + fleet.publicAddress);
    // A server that starts before its Redis serves its own rooms meanwhile.
    if (!directory->Start(&error))
      o.log(qm::ServerLogLevel::Warn, "fleet: " + error + "; creates and joins wait for it, retrying");
  }
  // Installed before the listening line is printed: a parent process may wait for that line and
  // send SIGTERM right after it, which without a handler would kill the server instead of closing
  // it down.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a socket whose other end has closed raises SIGPIPE, which by default ends the
  // process. Ignored, the write fails with an error, and one lost connection cannot take the
  // server down.
  std::signal(SIGPIPE, SIG_IGN);

  // Declared before the responder, whose callback holds a reference to it, so the responder is
  // destroyed first.
  qm::ops::MetricsBoard board;
  std::unique_ptr<qm::ops::HttpResponder> metricsHttp;
  // Takes one snapshot and builds the whole metrics text from it. This thread does not read the
  // shards' rooms directly, as they belong to the shards' threads.
  auto publish = [&sharded, &board, &directory] {
    const qm::ShardSnapshot t = sharded->Total();
    // A shard whose thread stopped taking snapshots is stuck: publishing
    // stops, and the health check says so.
    if (!t.fresh) return;
    qm::ServerSnapshot snap;
    snap.shards = sharded->ShardCount();
    snap.peers = t.peers;
    snap.rooms = t.rooms;
    snap.members = t.members;
    snap.views = t.views;
    snap.buffered = t.buffered;
    // Points into the local snapshot t, which lives until the text has been rendered below.
    snap.counters = &t.counters;
    std::string note;
    if (directory) {
      const qm::fleet::RedisDirectoryStats d = directory->Stats();
      // Filled by position, so this order must stay in step with the fields of the snapshot's
      // directory struct.
      snap.directory = {true, d.up, d.commands, d.failures, d.reconnects, d.fleetHomes, d.rooms};
      // Rooms here still play: a balancer should keep sending players.
      if (!d.up) note = "room directory unreachable, new rooms refused";
    }
    // The board gets the time of publishing here and the current time with each request, both from
    // the same steady clock, so it can tell how old its text is. Skipped publishes therefore show
    // up as growing age.
    board.Publish(qm::RenderServerMetrics(snap), qm::SteadySeconds(), note);
  };
  // A metrics port that was asked for must open. Failure ends the program here, before the
  // listening line and before the shards are launched, so nobody waiting for that line takes the
  // server for ready.
  if (metrics.port != 0) {
    publish();
    metricsHttp = qm::ops::HttpResponder::Start(
        metrics, [&board](std::string_view path) { return board.Answer(path, qm::SteadySeconds()); }, &error);
    if (!metricsHttp) {
      std::fprintf(stderr, "quillmarch-server: %s\n", error.c_str());
      return 1;
    }
  }
  std::printf("listening on %s:%u\n", sharded->Bind().c_str(), static_cast<unsigned>(sharded->Port(0)));
  if (!webLines[0].empty()) std::printf("%s\n", webLines[0].c_str());
  if (metricsHttp) std::printf("metrics on http://%s:%u/metrics\n", metrics.bind.c_str(), static_cast<unsigned>(metricsHttp->Port()));
  // Output to a pipe or file is buffered in blocks. Without this flush a process waiting for the
  // listening line could wait until the server exits.
  std::fflush(stdout);
  for (std::size_t i = 0; i < sharded->ShardCount(); ++i)
    o.log(qm::ServerLogLevel::Info, "shard " + std::to_string(i) + " of " + std::to_string(sharded->ShardCount()) +
                                        " on UDP " + o.bind + ":" + std::to_string(sharded->Port(i)) +
                                        (sharded->Home(i).webPort ? ", web port " + std::to_string(sharded->Home(i).webPort)
                                                                  : std::string()));
  // From here on the shards run on their own threads, so this one asks for their figures through
  // Total.
  sharded->Launch();
  auto stats = [&sharded] {
    const qm::ShardSnapshot t = sharded->Total();
    PrintStats(t.peers, t.rooms, t.views, t.buffered, t.counters,
               " shards=" + std::to_string(sharded->ShardCount()) + " redirects=" + std::to_string(t.counters.redirects));
  };
  long tick = 0;
  auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Wakes every 20 milliseconds to notice a stop request quickly, while the work below is done
  // once a second.
  while (!gStop.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (std::chrono::steady_clock::now() < next) continue;
    // Adds to the planned time and not to the current one, so small delays do not add up. After a
    // stall of 3 seconds the missed ticks follow on successive passes, and the count keeps up with
    // the clock.
    next += std::chrono::seconds(1);
    ++tick;
    if (metricsHttp) publish();
    // A tick is one second: with --stats 5 the line comes at ticks 5, 10 and so on.
    if (statsSeconds > 0 && tick % statsSeconds == 0) stats();
  }
  // Comes before the shards stop, so that the health check can report the shutdown while
  // connections are still being closed. The last stats and the peer count are also taken before
  // Stop, while the peers are still there.
  board.Draining();
  if (statsSeconds > 0) stats();
  const qm::ShardSnapshot t = sharded->Total();
  std::fprintf(stderr, "[server] info: shutting down, closing %zu peers; refused %llu, stale %llu\n", t.peers,
               static_cast<unsigned long long>(t.counters.refusedAuthority),
               static_cast<unsigned long long>(t.counters.staleDropped));
  sharded->Stop();
  std::fprintf(stderr, "[server] info: stopped\n");
  return 0;
}

}  // namespace

// Checks each flag alone in the loop, then the rules that join several flags, and only then opens
// sockets. A bad flag therefore returns through Bad with nothing to undo. When a flag that holds
// one value is repeated, the last one counts.
int main(int argc, char** argv) {
  qm::SetApplication(qm::GameIdentity());
  qm::UdpServerOptions o;
  // The game's own relay tick is the default, set before the flags are read so that --send-tick
  // can replace it.
  o.limits.flushInterval = qm::kGameRelayTick;
  qm::ServerLogLevel level = qm::ServerLogLevel::Info;
  long statsSeconds = 0;
  qm::WebServerOptions web;
  bool webPortGiven = false, webRootGiven = false;
  std::string publicUrl, webBind;
  qm::ops::HttpResponderOptions metrics;
  std::size_t shards = 0;  // 0: the default
  Fleet fleet;
  std::string passwordFile;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Lists the flags with a value, which is all of them but help. A new flag must be added here
    // and in the chain below; left out here, it is refused as unknown before its branch is
    // reached.
    const bool takesValue = a == "--bind" || a == "--port" || a == "--max-peers" || a == "--max-peers-per-host" || a == "--send-tick" || a == "--log-level" || a == "--stats" ||
                            a == "--web-port" || a == "--web-bind" || a == "--web-root" || a == "--web-origin" || a == "--public-url" ||
                            a == "--web-max-connections" || a == "--metrics-port" || a == "--metrics-bind" ||
                            a == "--shards" || a == "--redis" || a == "--public-address" ||
                            a == "--redis-password-file" || a == "--redis-prefix" || a == "--directory-ttl" ||
                            a == "--seat-ttl";
    if (!takesValue) return Bad("unknown flag '" + std::string(a) + "'");
    if (i + 1 >= argc) return Bad(std::string(a) + " needs a value");
    std::string_view v = argv[++i];
    long n = 0;
    if (a == "--bind") {
      if (v.empty()) return Bad("--bind needs an address");
      o.bind = std::string(v);
    } else if (a == "--port") {
      if (!ParseInt(v, 1, 65535, n)) return Bad("--port takes 1 to 65535, not '" + std::string(v) + "'");
      o.port = static_cast<std::uint16_t>(n);
    } else if (a == "--max-peers") {
      if (!ParseInt(v, 1, 4095, n)) return Bad("--max-peers takes 1 to 4095, not '" + std::string(v) + "'");
      o.limits.maxPeers = static_cast<std::size_t>(n);
    } else if (a == "--max-peers-per-host") {
      if (!ParseInt(v, 0, 4095, n)) return Bad("--max-peers-per-host takes 0 to 4095, not '" + std::string(v) + "'");
      o.limits.maxPeersPerHost = static_cast<std::size_t>(n);
    } else if (a == "--seat-ttl") {
      // Both the limit and the message are built from kMaxSeatTtl, so they stay in step when it
      // changes.
      if (!ParseInt(v, 0, qm::kMaxSeatTtl, n)) return Bad("--seat-ttl takes 0 to " + std::to_string(qm::kMaxSeatTtl) + " seconds, not '" + std::string(v) + "'");
      o.limits.maxSeatTtl = static_cast<double>(n);
    } else if (a == "--send-tick") {
      if (!ParseInt(v, 0, 1000, n)) return Bad("--send-tick takes 0 to 1000 milliseconds, not '" + std::string(v) + "'");
      // Milliseconds become seconds: 50 gives 0.05, and 0 relays at once.
      o.limits.flushInterval = static_cast<double>(n) / 1000.0;
    } else if (a == "--log-level") {
      if (v == "debug") level = qm::ServerLogLevel::Debug;
      else if (v == "info") level = qm::ServerLogLevel::Info;
      else if (v == "warn") level = qm::ServerLogLevel::Warn;
      else return Bad("--log-level takes debug, info or warn, not '" + std::string(v) + "'");
    } else if (a == "--stats") {
      if (!ParseInt(v, 1, 86400, n)) return Bad("--stats takes 1 to 86400 seconds, not '" + std::string(v) + "'");
      statsSeconds = n;
    } else if (a == "--web-port") {
      if (!ParseInt(v, 0, 65535, n)) return Bad("--web-port takes 0 to 65535, not '" + std::string(v) + "'");
      web.port = static_cast<std::uint16_t>(n);
      // Remembers that the port was the user's choice, even if it equals the default. A chosen
      // port that cannot be opened stops the server; the default one only costs the browsers their
      // way in.
      webPortGiven = true;
    } else if (a == "--web-bind") {
      if (v.empty()) return Bad("--web-bind needs an address");
      webBind = std::string(v);
    } else if (a == "--web-root") {
      // Stores the resolved path. An empty result means that the text names no folder, which is
      // refused at once instead of leaving the server without its files.
      web.webRoot = qm::RealDirectory(std::string(v));
      if (web.webRoot.empty()) return Bad("--web-root: '" + std::string(v) + "' is not a folder");
      webRootGiven = true;
    } else if (a == "--web-origin") {
      // Splits the value at commas and adds to the same list on each use of the flag. Empty pieces
      // are skipped, so a doubled or trailing comma does no harm, and trailing slashes are cut off
      // since an Origin header has none.
      std::string_view rest = v;
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view one = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (one.empty()) continue;
        while (one.size() > 1 && one.back() == '/') one.remove_suffix(1);
        // Searches for a slash after the host, as browsers send an origin as scheme, host and port
        // without a path. In a piece without "//" the sum wraps round to 1, which does not matter
        // because ValidPublicUrl refuses that piece anyway.
        const auto path = one.find('/', one.find("//") + 2);
        if (!ValidPublicUrl(one) || path != std::string_view::npos)
          return Bad("--web-origin takes http(s)://HOST[:PORT], not '" + std::string(one) + "'");
        web.allowedOrigins.emplace_back(one);
      }
    } else if (a == "--public-url") {
      if (!ValidPublicUrl(v)) return Bad("--public-url takes http(s)://HOST[:PORT][/PATH], not '" + std::string(v) + "'");
      // Slashes at the end are removed next, because invitations append /#CODE and would otherwise
      // carry two in a row.
      publicUrl = std::string(v);
      while (!publicUrl.empty() && publicUrl.back() == '/') publicUrl.pop_back();
    } else if (a == "--web-max-connections") {
      if (!ParseInt(v, 2, 4096, n)) return Bad("--web-max-connections takes 2 to 4096, not '" + std::string(v) + "'");
      web.maxConnections = static_cast<std::size_t>(n);
    } else if (a == "--shards") {
      if (!ParseInt(v, 1, 64, n)) return Bad("--shards takes 1 to 64, not '" + std::string(v) + "'");
      shards = static_cast<std::size_t>(n);
    } else if (a == "--redis") {
      std::string host;
      std::uint16_t port = 0;
      if (!qm::args::ParseHostPort(std::string(v), host, port) || !ValidHost(host))
        return Bad("--redis takes HOST:PORT, not '" + std::string(v) + "'");
      fleet.on = true;
      fleet.redis.endpoint.host = host;
      fleet.redis.endpoint.port = port;
    } else if (a == "--public-address") {
      if (!ValidHost(v)) return Bad("--public-address takes a host name or an address, not '" + std::string(v) + "'");
      fleet.publicAddress = std::string(v);
    } else if (a == "--redis-password-file") {
      // Only the name is kept here. The file is read after the loop, once it is known that --redis
      // was given too.
      passwordFile = std::string(v);
    } else if (a == "--redis-prefix") {
      // The cast matters: isalnum is undefined for negative values, which a plain char can hold
      // for non-ASCII bytes.
      const bool ok = !v.empty() && v.size() <= 32 && std::all_of(v.begin(), v.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-';
      });
      if (!ok) return Bad("--redis-prefix takes 1 to 32 letters, digits, ':', '_' or '-', not '" + std::string(v) + "'");
      fleet.redis.prefix = std::string(v);
    } else if (a == "--directory-ttl") {
      if (!ParseInt(v, 3, 300, n)) return Bad("--directory-ttl takes 3 to 300 seconds, not '" + std::string(v) + "'");
      fleet.redis.ttlSeconds = static_cast<double>(n);
    } else if (a == "--metrics-port") {
      if (!ParseInt(v, 0, 65535, n)) return Bad("--metrics-port takes 0 to 65535, not '" + std::string(v) + "'");
      metrics.port = static_cast<std::uint16_t>(n);
    } else if (a == "--metrics-bind") {
      if (v.empty()) return Bad("--metrics-bind needs an address");
      metrics.bind = std::string(v);
    }
  }
  // Made after the loop, when the level is final, and copied into the web and fleet options later
  // on. The comparison relies on the levels being ordered from debug up to warn, so with the level
  // at info a debug line is dropped.
  o.log = [level](qm::ServerLogLevel l, const std::string& text) {
    if (l < level) return;
    const char* tag = l == qm::ServerLogLevel::Warn ? "warn" : l == qm::ServerLogLevel::Info ? "info" : "debug";
    std::fprintf(stderr, "[server] %s: %s\n", tag, text.c_str());
  };

  // These two flags have no effect without a fleet, so they are refused instead of being ignored
  // in silence. When both are given, the message names --public-address.
  if (!fleet.on && (!fleet.publicAddress.empty() || !passwordFile.empty()))
    return Bad(std::string(fleet.publicAddress.empty() ? "--redis-password-file" : "--public-address") + " needs --redis");
  if (fleet.on) {
    // Other servers send players to this address, so a wildcard bind cannot stand in for it, while
    // a bind to one address can.
    if (fleet.publicAddress.empty()) {
      if (o.bind == "0.0.0.0" || o.bind == "::" || o.bind.empty())
        return Bad("--redis needs --public-address HOST when --bind listens on every address");
      fleet.publicAddress = o.bind;
    }
    if (!passwordFile.empty()) {
      std::FILE* f = std::fopen(passwordFile.c_str(), "r");
      if (!f) return Bad("--redis-password-file: cannot read '" + passwordFile + "'");
      char line[512] = {};
      // Reads the first line only. An empty file makes fgets return null, which leads to the same
      // refusal as a blank first line. Line ends are stripped, including the carriage return of a
      // file written on Windows.
      const bool got = std::fgets(line, sizeof line, f) != nullptr;
      std::fclose(f);
      std::string pw = got ? line : "";
      while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
      if (pw.empty()) return Bad("--redis-password-file: '" + passwordFile + "' holds no password on its first line");
      fleet.redis.endpoint.password = pw;
    } else if (const char* env = std::getenv("QM_REDIS_PASSWORD"); env && *env) {
      // Used only when no password file is named, so the file wins over the environment. An empty
      // variable counts as unset, and the server then uses no password.
      fleet.redis.endpoint.password = env;
    }
    // Never longer than the time to live: 15 seconds give a grace of 10, while 3 give 3. It
    // follows the loop because it needs the final --directory-ttl.
    fleet.redis.claimGraceSeconds = std::min(10.0, fleet.redis.ttlSeconds);
  }
  // Must be noted before the next line replaces 0 with the default, since RunShards treats a
  // requested count more strictly than a default one.
  const bool shardsGiven = shards != 0;
  if (!shardsGiven) shards = DefaultShards();
  if (shards > 1) {
    // The sum is done in std::size_t, so it cannot wrap at 16 bits: 8 shards from port 65530 would
    // end at 65537 and are refused. One shard needs no such check, as its port was checked when it
    // was read.
    if (o.port + shards - 1 > 65535)
      return Bad("--shards " + std::to_string(shards) + " from --port " + std::to_string(o.port) + " needs ports above 65535");
    if (web.port != 0 && web.port + shards - 1 > 65535)
      return Bad("--shards " + std::to_string(shards) + " from --web-port " + std::to_string(web.port) +
                 " needs ports above 65535");
  }

  std::string error;
  // A fleet's server is a set of homes in the shared directory, one shard or many.
  if (shards > 1 || fleet.on)
    return RunShards(o, web, publicUrl, webBind, webPortGiven, webRootGiven, metrics, shards, shardsGiven, statsSeconds,
                     std::move(fleet));
  // From here on there is one server without a fleet. The web transport is opened first because
  // UdpRoomServer::Start takes it over.
  std::unique_ptr<qm::WebSocketServerTransport> webTransport;
  if (web.port != 0) {
    web.bind = webBind.empty() ? o.bind : webBind;
    web.maxPeersPerHost = o.limits.maxPeersPerHost;
    web.log = o.log;
    web.logPeerBase = qm::MultiTransport::Join(1, 0);  // UdpRoomServer's second transport
    if (!webRootGiven) web.webRoot = DefaultWebRoot();
    webTransport = qm::WebSocketServerTransport::Listen(web, &error);
    // Past these two checks webTransport may be null, which means UDP only, so later code tests
    // the pointer and not web.port.
    if (!webTransport && webPortGiven) {
      std::fprintf(stderr, "quillmarch-server: %s\n", error.c_str());
      return 1;
    }
    if (!webTransport)
      o.log(qm::ServerLogLevel::Warn, error + "; browsers cannot join (--web-port picks another port, 0 none)");
  }
  std::string webLine;
  if (webTransport) {
    webLine = "web listening on " + webTransport->Bind() + ":" + std::to_string(webTransport->Port());
    if (publicUrl.empty() && web.bind != "0.0.0.0" && web.bind != "::")
      publicUrl = "http://" + web.bind + ":" + std::to_string(webTransport->Port());
    o.log(qm::ServerLogLevel::Info, web.webRoot.empty() ? std::string("web: no web root (build/web is not built; --web-root names one): WebSocket players only")
                                                        : "web: serving files from " + web.webRoot);
    if (!web.allowedOrigins.empty()) {
      std::string list;
      for (auto& origin : web.allowedOrigins) list += (list.empty() ? "" : ", ") + origin;
      o.log(qm::ServerLogLevel::Info, "web: WebSocket players only from pages of " + list);
    }
    o.log(qm::ServerLogLevel::Info, publicUrl.empty() ? std::string("web: no --public-url, so invitations carry no link")
                                                      : "web: invitations link to " + publicUrl + "/#CODE");
  }
  // Cleared when no web port is open, even if --public-url was given, and set before Start
  // receives the options.
  o.publicUrl = webTransport ? publicUrl : std::string();
  // The descriptor and the plain pointer are taken before the move below, which leaves
  // webTransport empty. The server owns the transport from then on, so webSide may be used only
  // while the server exists. Without a web port they are -1 and null.
  const int wakeFd = webTransport ? webTransport->WakeFd() : -1;
  const qm::WebSocketServerTransport* webSide = webTransport.get();
  auto server = qm::UdpRoomServer::Start(o, &error, std::move(webTransport), wakeFd);
  if (!server) {
    std::fprintf(stderr, "quillmarch-server: %s\n", error.c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  qm::ops::MetricsBoard board;
  std::unique_ptr<qm::ops::HttpResponder> metricsHttp;
  // Reads the core directly, without the snapshots that RunShards needs: it is called before Run
  // starts and then from the callback given to Run. The counters are passed by pointer and
  // rendered within the same call.
  auto publish = [&server, webSide, &board] {
    qm::ServerSnapshot snap;
    snap.peers = server->Core().PeerCount();
    snap.rooms = server->Core().RoomCount();
    snap.members = server->Core().MemberCount();
    snap.views = server->Core().ViewCount();
    snap.buffered = server->Core().BufferedCallCount();
    snap.webPeers = webSide ? webSide->PeerCount() : 0;
    snap.counters = &server->Core().Counters();
    board.Publish(qm::RenderServerMetrics(snap), qm::SteadySeconds());
  };
  // Publishing once before the port opens means that the very first request already finds figures
  // on the board.
  if (metrics.port != 0) {
    publish();
    metricsHttp = qm::ops::HttpResponder::Start(
        metrics, [&board](std::string_view path) { return board.Answer(path, qm::SteadySeconds()); }, &error);
    if (!metricsHttp) {
      std::fprintf(stderr, "quillmarch-server: %s\n", error.c_str());
      return 1;
    }
  }

  std::printf("listening on %s:%u\n", server->Bind().c_str(), static_cast<unsigned>(server->Port()));
  if (!webLine.empty()) std::printf("%s\n", webLine.c_str());
  if (metricsHttp) std::printf("metrics on http://%s:%u/metrics\n", metrics.bind.c_str(), static_cast<unsigned>(metricsHttp->Port()));
  std::fflush(stdout);

  auto stats = [&server, webSide] {
    std::string webPart;
    if (webSide) {
      const qm::WebCounters w = webSide->Counters();
      // Groups related counters to keep the line short: refused requests and refused sockets are
      // one figure, and unreadable messages, oversized messages and slow readers are another. With
      // 3, 1 and 2 of these, web_bad_messages is 6.
      webPart = " web_peers=" + std::to_string(webSide->PeerCount()) + " web_files=" + std::to_string(w.filesServed) +
                " web_refused=" + std::to_string(w.httpRefused + w.socketsRefused) +
                " web_bad_messages=" + std::to_string(w.badMessages + w.oversizedMessages + w.slowReaders);
    }
    PrintStats(server->Core().PeerCount(), server->Core().RoomCount(), server->Core().ViewCount(),
               server->Core().BufferedCallCount(), server->Core().Counters(), webPart);
  };
  // Metrics are a second old at most; the stats line keeps its own period.
  long tick = 0;
  // Run is asked to call this once per 1.0 seconds, so tick counts seconds and a --stats period of
  // 5 prints on each fifth call.
  auto every = [&] {
    ++tick;
    if (metricsHttp) publish();
    if (statsSeconds > 0 && tick % statsSeconds == 0) stats();
  };
  // Blocks until the signal handler sets gStop. What follows is the shutdown, in the same order as
  // in RunShards.
  server->Run(gStop, 1.0, every);
  board.Draining();
  // What was still held when asked to stop, before closing it all away.
  if (statsSeconds > 0) stats();
  // A reference to the live counters, not a copy. It is read, like the peer count, before Shutdown
  // closes the peers.
  const qm::ServerCounters& c = server->Core().Counters();
  // Stale messages raced a change the sender had not heard of; refusals
  // are what no honest client sends.
  std::fprintf(stderr, "[server] info: shutting down, closing %zu peers; refused %llu, stale %llu\n",
               server->Core().PeerCount(), static_cast<unsigned long long>(c.refusedAuthority),
               static_cast<unsigned long long>(c.staleDropped));
  server->Shutdown();
  std::fprintf(stderr, "[server] info: stopped\n");
  return 0;
}
