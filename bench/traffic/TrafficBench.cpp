// What the game itself puts on the wire: a real quillmarch-server on
// loopback and four headless bot processes playing a timed match on it.
// Each bot prints what its link carried from the match's start to its
// summary ("traffic:" line: datagrams and their bytes, ENet's headers
// included); this adds 28 bytes of IPv4 and UDP header per datagram and
// prints bytes per player per second, up and down (goals: <= 1,000 B/s up,
// <= 2,000 B/s down, with headers), with the server's own relay tick and
// relaying at once (--send-tick 0). Beside each figure: the same traffic
// without the IP/UDP headers, and the datagram rates. Then the same match
// over WebSocket (the server's web port): a flush is one WebSocket message,
// counted with its frame header (2 bytes down, 6 up: the client masks) and
// 52 bytes of IPv4 and TCP header with timestamps, as one segment each;
// TCP's bare acknowledgements are not counted (at 20 messages a second
// each way most ride on the other direction's segments).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/common/Processes.h"

namespace {

namespace fs = std::filesystem;
using namespace qm::bench;

constexpr int kBots = 4;
constexpr double kIpUdpHeader = 28;
constexpr double kIpTcpHeader = 52;
constexpr double kWsHeaderDown = 2, kWsHeaderUp = 6;

struct Run {
  const char* tag;
  int sendTickMs;  // < 0: the server's default
  bool web;
};

struct PlayerTraffic {
  double seconds = 0;
  double datagramsUp = 0, bytesUp = 0, datagramsDown = 0, bytesDown = 0;
};

std::optional<PlayerTraffic> ParseTraffic(const std::string& text) {
  const std::string tag = "traffic: ";
  const auto at = text.find(tag);
  if (at == std::string::npos) return std::nullopt;
  const auto end = text.find('\n', at);
  const auto j = nlohmann::json::parse(text.substr(at + tag.size(), end - at - tag.size()), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  PlayerTraffic t;
  t.seconds = j.value("seconds", 0.0);
  t.datagramsUp = j.value("datagramsUp", 0.0);
  t.bytesUp = j.value("bytesUp", 0.0);
  t.datagramsDown = j.value("datagramsDown", 0.0);
  t.bytesDown = j.value("bytesDown", 0.0);
  if (t.seconds <= 0) return std::nullopt;
  return t;
}

// One match; the bots' figures, or none with the reason in `fault`.
std::optional<std::vector<PlayerTraffic>> Match(const fs::path& bin, const fs::path& scratch, const Run& run,
                                                std::string* fault) {
  const int port = FreeUdpPort();
  const int webPort = run.web ? FreeTcpPort() : 0;
  const std::string tag = run.tag;
  const fs::path serverLog = scratch / (tag + "-server.log");
  std::vector<std::string> serverArgs = {(bin / "quillmarch-server").string(), "--port", std::to_string(port),
                                         "--web-port", std::to_string(webPort), "--log-level", "warn"};
  if (run.sendTickMs >= 0) serverArgs.insert(serverArgs.end(), {"--send-tick", std::to_string(run.sendTickMs)});
  pid_t server = Spawn(serverArgs, serverLog.string());
  if (!AwaitText(serverLog, run.web ? "web listening on" : "listening on", 10)) {
    Stop(server);
    *fault = "the server did not start (see " + serverLog.string() + ")";
    return std::nullopt;
  }
  const std::string address =
      run.web ? "ws://127.0.0.1:" + std::to_string(webPort) : "127.0.0.1:" + std::to_string(port);
  auto bot = [&](int i, std::vector<std::string> role) {
    std::vector<std::string> args = {(bin / "quillmarch").string(), "--headless", "--bot", "--server", address,
                                     "--name", "Bot" + std::to_string(i), "--seed", std::to_string(40 + i),
                                     "--timeout", "120", "--data-dir",
                                     (scratch / (tag + "-bot" + std::to_string(i))).string()};
    args.insert(args.end(), role.begin(), role.end());
    return Spawn(args, (scratch / (tag + "-bot" + std::to_string(i) + ".out")).string());
  };
  std::vector<pid_t> bots = {bot(0, {"--create", "--players", "4", "--map", "Arena", "--mode", "time:30"})};
  std::optional<std::string> hostText = AwaitText(scratch / (tag + "-bot0.out"), "room code: ", 20);
  if (!hostText) {
    for (pid_t p : bots) Stop(p);
    Stop(server);
    *fault = "the host bot printed no room code";
    return std::nullopt;
  }
  const std::string code = hostText->substr(hostText->find("room code: ") + 11, 5);
  for (int i = 1; i < kBots; ++i) bots.push_back(bot(i, {"--join", code}));
  std::vector<PlayerTraffic> out;
  for (int i = 0; i < kBots; ++i) {
    const std::optional<int> status = AwaitExit(bots[static_cast<std::size_t>(i)], 150);
    if (!status) Stop(bots[static_cast<std::size_t>(i)]);
    const fs::path file = scratch / (tag + "-bot" + std::to_string(i) + ".out");
    if (std::optional<PlayerTraffic> t = ParseTraffic(ReadFile(file))) {
      out.push_back(*t);
    } else if (fault->empty()) {
      *fault = "bot " + std::to_string(i) + " printed no traffic line (see " + file.string() + ")";
    }
  }
  Stop(server);
  if (out.size() != kBots) return std::nullopt;
  return out;
}

void Report(const std::vector<PlayerTraffic>& bots, const Run& run) {
  PlayerTraffic sum;
  for (const PlayerTraffic& t : bots) {
    sum.datagramsUp += t.datagramsUp / t.seconds;
    sum.bytesUp += t.bytesUp / t.seconds;
    sum.datagramsDown += t.datagramsDown / t.seconds;
    sum.bytesDown += t.bytesDown / t.seconds;
  }
  const double n = static_cast<double>(bots.size());
  const double dgUp = sum.datagramsUp / n, dgDown = sum.datagramsDown / n;
  const double up = sum.bytesUp / n, down = sum.bytesDown / n;
  const std::string suffix = std::string(run.web ? "_ws" : "") + (run.sendTickMs == 0 ? "_at_once" : "");
  const char* upGoal = run.sendTickMs == 0 ? "-" : "<=1000";
  const char* downGoal = run.sendTickMs == 0 ? "-" : "<=2000";
  const std::string tick = run.sendTickMs < 0 ? "its default send tick" : "--send-tick " + std::to_string(run.sendTickMs);
  std::printf("game traffic, 4 bot processes, timed match on Arena, %s, server with %s (%.0f s of match)\n",
              run.web ? "WebSocket" : "UDP", tick.c_str(), bots.front().seconds);
  if (run.web) {
    const double msgUp = up + kWsHeaderUp * dgUp, msgDown = down + kWsHeaderDown * dgDown;
    const double wireUp = msgUp + kIpTcpHeader * dgUp, wireDown = msgDown + kIpTcpHeader * dgDown;
    std::printf("  per player: up %.0f B/s in %.1f messages/s, down %.0f B/s in %.1f messages/s (WebSocket bytes)\n",
                msgUp, dgUp, msgDown, dgDown);
    std::printf("  per player with TCP/IP headers: up %.0f B/s (goal <= 1000), down %.0f B/s (goal <= 2000)\n", wireUp,
                wireDown);
    std::printf("BENCH name=game_bytes_per_player_up%s value=%.0f unit=B/s baseline=- goal=%s\n", suffix.c_str(), wireUp,
                upGoal);
    std::printf("BENCH name=game_bytes_per_player_down%s value=%.0f unit=B/s baseline=- goal=%s\n", suffix.c_str(),
                wireDown, downGoal);
    std::printf("BENCH name=game_messages_per_player_up%s value=%.1f unit=1/s baseline=- goal=-\n", suffix.c_str(), dgUp);
    std::printf("BENCH name=game_messages_per_player_down%s value=%.1f unit=1/s baseline=- goal=-\n", suffix.c_str(),
                dgDown);
    return;
  }
  const double wireUp = up + kIpUdpHeader * dgUp, wireDown = down + kIpUdpHeader * dgDown;
  std::printf("  per player: up %.0f B/s in %.1f datagrams/s, down %.0f B/s in %.1f datagrams/s (ENet bytes)\n", up,
              dgUp, down, dgDown);
  std::printf("  per player with IP and UDP headers: up %.0f B/s (goal <= 1000), down %.0f B/s (goal <= 2000)\n", wireUp,
              wireDown);
  std::printf("BENCH name=game_bytes_per_player_up%s value=%.0f unit=B/s baseline=- goal=%s\n", suffix.c_str(), wireUp,
              upGoal);
  std::printf("BENCH name=game_bytes_per_player_down%s value=%.0f unit=B/s baseline=- goal=%s\n", suffix.c_str(),
              wireDown, downGoal);
  std::printf("BENCH name=game_bytes_per_player_up_enet%s value=%.0f unit=B/s baseline=- goal=%s\n", suffix.c_str(), up,
              upGoal);
  std::printf("BENCH name=game_bytes_per_player_down_enet%s value=%.0f unit=B/s baseline=- goal=%s\n", suffix.c_str(),
              down, downGoal);
  std::printf("BENCH name=game_datagrams_per_player_up%s value=%.1f unit=1/s baseline=- goal=-\n", suffix.c_str(), dgUp);
  std::printf("BENCH name=game_datagrams_per_player_down%s value=%.1f unit=1/s baseline=- goal=-\n", suffix.c_str(),
              dgDown);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(argc == 2 && std::string(argv[1]) == "--help" ? stdout : stderr,
                 "usage: bench-traffic\n  plays 4-bot matches on a real quillmarch-server (UDP, then WebSocket) and\n"
                 "  prints the game's bytes per player per second, up and down\n");
    return argc == 2 && std::string(argv[1]) == "--help" ? 0 : 2;
  }
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path scratch = fs::temp_directory_path() / ("qm-bench-traffic-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  int failures = 0;
  const Run runs[] = {{"udp", -1, false}, {"udp-at-once", 0, false}, {"ws", -1, true}};
  for (const Run& run : runs) {
    std::string fault;
    std::optional<std::vector<PlayerTraffic>> bots = Match(bin, scratch, run, &fault);
    if (!bots) {
      std::printf("game traffic, %s: %s\n", run.tag, fault.c_str());
      failures++;
      continue;
    }
    Report(*bots, run);
  }
  if (failures == 0) fs::remove_all(scratch);
  return failures == 0 ? 0 : 1;
}
