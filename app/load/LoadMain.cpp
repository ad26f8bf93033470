// quillmarch-load: a load generator for the room server. Prints one JSON
// line with throughput, delivery, relay latency and bandwidth. Talks only
// to loopback addresses: it is for measuring a server on this machine.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/args/GameIdentity.h"
#include "app/args/ProgramArgs.h"
#include "app/load/LoadGenerator.h"
#include "platform/multiplayer/EnetTransport.h"
#include "platform/multiplayer/WebSocketClientTransport.h"

namespace {

// Turns command-line flags into a LoadOptions, hands it once to RunLoad and prints the returned
// report as JSON on standard output. The loop in main checks a flag's own range as it reads it,
// through Num; limits that combine several flags wait until the loop has ended, so flags may come
// in any order. RunLoad is called only when all of these checks have passed. The report's first
// error goes to standard error, apart from the JSON, so a script can parse the output and still
// judge the run by the exit status.
constexpr const char* kUsage =
    "usage: quillmarch-load [--server HOST:PORT|ws://HOST:PORT] [--rooms N] [--players N] [--rate HZ] [--rpc-rate HZ]\n"
    "                       [--seconds S] [--threads N] [--processes N] [--first-room N] [--shards N]\n"
    "                       [--relay-tick MS] [--raw]\n"
    "  --server HOST:PORT  a loopback server (default 127.0.0.1:27960)\n"
    "  --server ws://HOST:PORT[/PATH]\n"
    "                      the players come over WebSocket, as browsers do, to the\n"
    "                      server's web port (PATH defaults to /ws)\n"
    "  --shards N          the server runs N shards on PORT .. PORT + N - 1: each room's\n"
    "                      players dial several of them and follow the redirects to\n"
    "                      the room's shard, as clients do (default 1)\n"
    "  --rooms N           rooms (default 10; at most 1000 per shard)\n"
    "  --players N         players per room, 1..16 (default 4)\n"
    "  --rate HZ           state updates per player per second (default 20)\n"
    "  --rpc-rate HZ       remote calls per player per second (default 2)\n"
    "  --seconds S         measured seconds, up to 600 (default 10)\n"
    "  --threads N         generator threads, 1..16 (default one per 250 rooms, at most 8)\n"
    "  --processes N|auto  split the rooms over N generator processes, 1..64 (default 1;\n"
    "                      auto: one per 1000 players); they measure together and print\n"
    "                      one merged line, with the busiest generator thread's share\n"
    "                      of a core (generator_busy)\n"
    "  --first-room N      number the rooms from N (several generators on one server)\n"
    "  --relay-tick MS     the server's relay tick (its --send-tick): each message's\n"
    "                      latency is split into its hold, up to its receiver's place\n"
    "                      in the tick, and the rest (hold_ms, beyond_hold_ms)\n"
    "  --raw               drive the benchmarks' raw forwarder instead of a room server\n";

int Bad(const std::string& what) { return qm::args::Bad("quillmarch-load", what); }

// Writes out only when the text parses and lies within lo..hi, so a refused value leaves the
// caller's number as it was. Whole-number flags share it too: a double holds each integer in these
// ranges exactly, and the caller casts it back.
bool Num(std::string_view s, double lo, double hi, double& out) {
  const std::optional<double> n = qm::args::Number<double>(s, lo, hi);
  if (n) out = *n;
  return n.has_value();
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "::1";
}

}  // namespace

int main(int argc, char** argv) {
  qm::SetApplication(qm::GameIdentity());
  qm::LoadOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Names are checked before a value is fetched, so a misspelt last flag is reported as unknown
    // and not as lacking a value. A new flag must be added here as well as in the chain below.
    if (a != "--server" && a != "--rooms" && a != "--players" && a != "--rate" && a != "--rpc-rate" &&
        a != "--seconds" && a != "--threads" && a != "--first-room" && a != "--processes" && a != "--raw" && a != "--shards" &&
        a != "--relay-tick")
      return Bad("unknown flag '" + std::string(a) + "'");
    // This flag takes no value, so it is handled before the index moves on; otherwise it would
    // swallow the next flag.
    if (a == "--raw") {
      o.raw = true;
      continue;
    }
    if (i + 1 >= argc) return Bad(std::string(a) + " needs a value");
    std::string v = argv[++i];
    double n = 0;
    if (a == "--server" && v.rfind("ws://", 0) == 0) {
      if (!qm::ParseWebSocketUrl(v, o.host, o.port, o.path))
        return Bad("--server takes ws://HOST:PORT[/PATH], not '" + v + "'");
      if (!IsLoopback(o.host)) return Bad("--server must be a loopback address (127.x.x.x or localhost)");
      o.webSocket = true;
    } else if (a == "--server") {
      if (!qm::args::ParseHostPort(v, o.host, o.port)) return Bad("--server takes HOST:PORT, not '" + v + "'");
      if (!IsLoopback(o.host)) return Bad("--server must be a loopback address (127.x.x.x or localhost)");
    } else if (a == "--shards") {
      if (!Num(v, 1, 64, n)) return Bad("--shards takes 1 to 64");
      o.shards = static_cast<int>(n);
    } else if (a == "--rooms") {
      if (!Num(v, 1, 64000, n)) return Bad("--rooms takes 1 to 64000");
      o.rooms = static_cast<int>(n);
    } else if (a == "--players") {
      if (!Num(v, 1, 16, n)) return Bad("--players takes 1 to 16");
      o.players = static_cast<int>(n);
    } else if (a == "--rate") {
      if (!Num(v, 0, 120, n)) return Bad("--rate takes 0 to 120");
      o.rate = n;
    } else if (a == "--rpc-rate") {
      if (!Num(v, 0, 60, n)) return Bad("--rpc-rate takes 0 to 60");
      o.rpcRate = n;
    } else if (a == "--seconds") {
      if (!Num(v, 0.5, 600, n)) return Bad("--seconds takes 0.5 to 600");
      o.seconds = n;
    } else if (a == "--threads") {
      if (!Num(v, 1, 16, n)) return Bad("--threads takes 1 to 16");
      o.threads = static_cast<int>(n);
    } else if (a == "--processes" && v == "auto") {
      // 0 asks for one process per kPlayersPerProcess players. The numeric branch starts at 1, so
      // only auto gives this value.
      o.processes = 0;
    } else if (a == "--processes") {
      if (!Num(v, 1, 64, n)) return Bad("--processes takes 1 to 64 or auto");
      o.processes = static_cast<int>(n);
    } else if (a == "--relay-tick") {
      if (!Num(v, 0, 1000, n)) return Bad("--relay-tick takes 0 to 1000 (milliseconds)");
      // The flag is in milliseconds and the option in seconds: 50 becomes 0.05, and 0 means that
      // the server relays at once.
      o.relayTick = n / 1000.0;
    } else if (a == "--first-room") {
      if (!Num(v, 0, 100000, n)) return Bad("--first-room takes 0 to 100000");
      o.firstRoom = static_cast<int>(n);
    }
  }
  // These limits need the final shard count, which may come after --rooms: 1001 rooms are refused
  // with one shard and accepted with two.
  if (o.rooms > 1000 * o.shards) return Bad("at most 1000 rooms per shard");
  // The room limit alone would not bound the players: 300 rooms of 16 pass it, but their 4800
  // players are too many for one shard.
  if (o.rooms * o.players > 4000 * o.shards) return Bad("at most 4000 players per shard in all");
  if (o.raw && o.shards > 1) return Bad("--raw drives one raw forwarder, not shards");
  // The sum is done in int, so it cannot wrap at 16 bits. From port 65530, 6 shards end exactly at
  // 65535 and 7 are refused.
  if (o.port + o.shards - 1 > 65535) return Bad("--shards from this port needs ports above 65535");
  if (o.raw && o.webSocket) return Bad("--raw drives the raw forwarder over UDP, not a web port");
  qm::LoadReport r = qm::RunLoad(o);
  std::printf("%s\n", r.ToJson().c_str());
  if (!r.firstError.empty()) std::fprintf(stderr, "quillmarch-load: first error: %s\n", r.firstError.c_str());
  // A load in which some players never got ready still prints its figures, but exits with 1 so
  // that a script does not take them for the full load.
  return r.ready == r.players ? 0 : 1;
}
