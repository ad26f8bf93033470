// quillmarch-server: the room server on UDP. Prints "listening on
// ADDR:PORT" once it accepts connections; exits 0 on SIGINT or SIGTERM
// after closing its peers. Log lines go to standard error.
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/multiplayer/UdpRoomServer.h"

namespace {

std::atomic<bool> gStop{false};
void OnSignal(int) { gStop.store(true); }

constexpr const char* kUsage =
    "usage: quillmarch-server [--bind ADDR] [--port N] [--max-peers N] [--max-peers-per-host N]\n"
    "                         [--send-tick MS] [--log-level debug|info|warn]\n"
    "                         [--stats SECONDS] [--help]\n"
    "  --bind ADDR        address to listen on (default 127.0.0.1)\n"
    "  --port N           UDP port (default 27960)\n"
    "  --max-peers N      connections at once (default 4096)\n"
    "  --max-peers-per-host N\n"
    "                     connections from one IP address at once (default 256; 0: no limit)\n"
    "  --send-tick MS     relay to each peer once per MS milliseconds: fewer datagrams,\n"
    "                     up to MS more latency (default 0: at once)\n"
    "  --log-level L      least important line to print (default info)\n"
    "  --stats SECONDS    print peers, rooms, network views, buffered calls, messages,\n"
    "                     bytes, refusals and stale drops every SECONDS, and once more\n"
    "                     on the way out\n";

bool ParseInt(std::string_view s, long lo, long hi, long& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= lo && out <= hi;
}

int Bad(const std::string& what) {
  std::fprintf(stderr, "quillmarch-server: %s (see --help)\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qm::UdpServerOptions o;
  qm::ServerLogLevel level = qm::ServerLogLevel::Info;
  long statsSeconds = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool takesValue = a == "--bind" || a == "--port" || a == "--max-peers" || a == "--max-peers-per-host" || a == "--send-tick" || a == "--log-level" || a == "--stats";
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
    } else if (a == "--send-tick") {
      if (!ParseInt(v, 0, 1000, n)) return Bad("--send-tick takes 0 to 1000 milliseconds, not '" + std::string(v) + "'");
      o.limits.flushInterval = static_cast<double>(n) / 1000.0;
    } else if (a == "--log-level") {
      if (v == "debug") level = qm::ServerLogLevel::Debug;
      else if (v == "info") level = qm::ServerLogLevel::Info;
      else if (v == "warn") level = qm::ServerLogLevel::Warn;
      else return Bad("--log-level takes debug, info or warn, not '" + std::string(v) + "'");
    } else if (a == "--stats") {
      if (!ParseInt(v, 1, 86400, n)) return Bad("--stats takes 1 to 86400 seconds, not '" + std::string(v) + "'");
      statsSeconds = n;
    }
  }
  o.log = [level](qm::ServerLogLevel l, const std::string& text) {
    if (l < level) return;
    const char* tag = l == qm::ServerLogLevel::Warn ? "warn" : l == qm::ServerLogLevel::Info ? "info" : "debug";
    std::fprintf(stderr, "[server] %s: %s\n", tag, text.c_str());
  };

  std::string error;
  auto server = qm::UdpRoomServer::Start(o, &error);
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

  std::printf("listening on %s:%u\n", server->Bind().c_str(), static_cast<unsigned>(server->Port()));
  std::fflush(stdout);

  auto stats = [&server] {
    const qm::ServerCounters& c = server->Core().Counters();
    std::fprintf(stdout,
                 "stats peers=%zu rooms=%zu views=%zu buffered=%zu msgs_in=%llu msgs_out=%llu bytes_in=%llu "
                 "bytes_out=%llu refused=%llu stale=%llu malformed=%llu throttled=%llu\n",
                 server->Core().PeerCount(), server->Core().RoomCount(), server->Core().ViewCount(),
                 server->Core().BufferedCallCount(),
                 static_cast<unsigned long long>(c.messagesIn), static_cast<unsigned long long>(c.messagesOut),
                 static_cast<unsigned long long>(c.bytesIn), static_cast<unsigned long long>(c.bytesOut),
                 static_cast<unsigned long long>(c.refusedAuthority), static_cast<unsigned long long>(c.staleDropped),
                 static_cast<unsigned long long>(c.malformed),
                 static_cast<unsigned long long>(c.throttled));
    std::fflush(stdout);
  };
  server->Run(gStop, static_cast<double>(statsSeconds), statsSeconds > 0 ? std::function<void()>(stats) : nullptr);
  // What was still held when asked to stop, before closing it all away.
  if (statsSeconds > 0) stats();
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
