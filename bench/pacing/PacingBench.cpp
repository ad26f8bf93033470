// What a window costs the machine, paced to the display's refresh and not.
//
// quillmarch in a real window at 1280x720 (on $DISPLAY, else on an Xvfb of
// its own, where the renderer is SDL's software one and vsync does not
// hold), on a real quillmarch-server: once idle in its menu, once as the
// fourth player of a match whose other three members are headless bot
// processes. Each twice: as it ships (paced) and with --unpaced. Its CPU
// time is read from /proc over a window of seconds after the start-up (the
// menu) or the countdown (the match), as a share of one core; the game's
// own "frames:" line gives the frame count and the median time a frame's
// work takes, which the pacing must not make slower.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/Processes.h"
#include "bench/common/XDisplay.h"

namespace {

namespace fs = std::filesystem;
using namespace qm::bench;

// Seconds from the window's start: measured from..to, then it quits.
constexpr double kMenuFrom = 3, kMenuTo = 9;
constexpr double kMatchFrom = 6, kMatchTo = 14;  // after the join, the set-up and the countdown

// The process's user + system time, in seconds.
std::optional<double> CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = s.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  // fields after the name: state(3) ... utime(14) stime(15)
  std::vector<std::string> f;
  while (rest >> field) f.push_back(field);
  if (f.size() < 13) return std::nullopt;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::stod(f[11]) + std::stod(f[12])) / tick;
}

struct Figures {
  double core = 0;  // share of one core
  int frames = 0;
  double seconds = 0, medianWorkMs = 0, medianFrameMs = 0;
};

double Field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::stod(line.substr(at + key.size() + 3));
}

// Runs the window with `args`, samples its CPU at `from` and `to` seconds.
std::optional<Figures> Measure(const fs::path& game, std::vector<std::string> args, const std::string& display,
                               double from, double to, const fs::path& out, std::string* fault) {
  args.insert(args.begin(), game.string());
  for (std::string a : {"--no-ads", "--width", "1280", "--height", "720", "--quit-after"}) args.push_back(a);
  args.push_back(std::to_string(to + 1));
  setenv("DISPLAY", display.c_str(), 1);
  const auto t0 = Clock::now();
  const pid_t pid = Spawn(args, out.string());
  auto sleepUntil = [&](double s) { std::this_thread::sleep_until(t0 + std::chrono::duration<double>(s)); };
  sleepUntil(from);
  const std::optional<double> c0 = CpuSeconds(pid);
  const double w0 = MsSince(t0) / 1000;
  sleepUntil(to);
  const std::optional<double> c1 = CpuSeconds(pid);
  const double w1 = MsSince(t0) / 1000;
  const std::optional<int> status = AwaitExit(pid, 20);
  if (!status) Stop(pid);
  if (!c0 || !c1 || !status || *status != 0) {
    *fault = "the window did not run to its end (see " + out.string() + ")";
    return std::nullopt;
  }
  Figures f;
  f.core = (*c1 - *c0) / (w1 - w0);
  const std::string text = ReadFile(out);
  const std::size_t line = text.find("frames: {");
  if (line == std::string::npos) {
    *fault = "the window printed no frames line (see " + out.string() + ")";
    return std::nullopt;
  }
  const std::string l = text.substr(line, text.find('\n', line) - line);
  f.frames = static_cast<int>(Field(l, "frames"));
  f.seconds = Field(l, "seconds");
  f.medianWorkMs = Field(l, "medianWorkMs");
  f.medianFrameMs = Field(l, "medianFrameMs");
  return f;
}

void Print(const char* what, const char* figure, const Figures& paced, const Figures& unpaced) {
  std::printf("pacing (%s): paced %.2f of a core, %d frames in %.1f s, median frame %.2f ms, its work %.2f ms;\n"
              "  unpaced %.2f of a core, %d frames in %.1f s, median frame %.2f ms, its work %.2f ms\n",
              what, paced.core, paced.frames, paced.seconds, paced.medianFrameMs, paced.medianWorkMs, unpaced.core,
              unpaced.frames, unpaced.seconds, unpaced.medianFrameMs, unpaced.medianWorkMs);
  std::printf("BENCH name=%s_cpu value=%.3f unit=core baseline=%.3f goal=%s\n", figure, paced.core, unpaced.core,
              std::string(figure) == "window_menu" ? "<=0.25" : "-");
  // A paced frame does more than an unpaced one (a match's frame carries a
  // whole 60th of a second of physics, not a 700th) and starts after a
  // sleep, with a clocked-down core and cold caches: its work is compared
  // with half the refresh it must fit, the unpaced one shown beside it.
  std::printf("BENCH name=%s_frame_work value=%.3f unit=ms baseline=%.3f goal=<=8.3\n", figure, paced.medianWorkMs,
              unpaced.medianWorkMs);
  std::printf("BENCH name=%s_frame_interval value=%.3f unit=ms baseline=%.3f goal=-\n", figure, paced.medianFrameMs,
              unpaced.medianFrameMs);
  std::fflush(stdout);
}

// Three headless bots in a room waiting for a fourth; the room's code.
std::optional<std::string> BotRoom(const fs::path& game, const std::string& server, const fs::path& scratch,
                                   const fs::path& serverLog, int run, std::vector<pid_t>& bots, std::string* fault) {
  const std::string tag = std::to_string(run);
  auto botArgs = [&](std::vector<std::string> args, int bot) {
    for (std::string a : {"--headless", "--bot", "--server"}) args.push_back(a);
    args.push_back(server);
    args.push_back("--data-dir");
    args.push_back((scratch / ("bot" + tag + "-" + std::to_string(bot))).string());
    return args;
  };
  const fs::path hostOut = scratch / ("host" + tag + ".out");
  bots.push_back(Spawn(botArgs({game.string(), "--create", "--players", "4", "--mode", "time:60"}, 0), hostOut.string()));
  std::optional<std::string> hostText = AwaitText(hostOut, "room code: ", 20);
  if (!hostText) {
    *fault = "the host bot printed no room code (see " + hostOut.string() + ")";
    return std::nullopt;
  }
  const std::string code = hostText->substr(hostText->find("room code: ") + 11, 5);
  for (int i = 1; i <= 2; ++i) bots.push_back(Spawn(botArgs({game.string(), "--join", code}, i), {}));
  if (!AwaitText(serverLog, "in '" + code + "'), 3 members", 20)) {
    *fault = "the two joining bots did not reach room " + code;
    return std::nullopt;
  }
  return code;
}

}  // namespace

int main() {
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path game = bin / "quillmarch", serverBin = bin / "quillmarch-server";
  if (!fs::exists(game) || !fs::exists(serverBin)) {
    std::printf("bench-pacing: skipped: no quillmarch or quillmarch-server in %s; build them first\n", bin.c_str());
    return 0;
  }
  std::string leaf("qm-bench-pacing-");
  leaf.append(std::to_string(getpid()));
  const fs::path scratch = fs::temp_directory_path() / leaf;
  fs::create_directories(scratch);
  setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);
  XDisplay display;
  if (std::string why = display.Open(scratch); !why.empty()) {
    std::printf("bench-pacing: skipped: %s\n", why.c_str());
    return 0;
  }
  const int port = FreeUdpPort();
  const fs::path serverLog = scratch / "server.log";
  pid_t server = Spawn({serverBin.string(), "--bind", "127.0.0.1", "--port", std::to_string(port)}, serverLog.string());
  if (!AwaitText(serverLog, "listening on", 10)) {
    Stop(server);
    std::printf("bench-pacing: failed: quillmarch-server did not start (see %s)\n", serverLog.c_str());
    return 1;
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  std::string fault;
  int run = 0;
  auto fail = [&] {
    Stop(server);
    std::printf("bench-pacing: failed: %s\n", fault.c_str());
    return 1;
  };

  // The menu, idle.
  std::optional<Figures> menu[2];
  for (int unpaced = 0; unpaced < 2; ++unpaced) {
    std::vector<std::string> args = {"--server", address, "--data-dir", (scratch / ("menu" + std::to_string(run))).string()};
    if (unpaced) args.push_back("--unpaced");
    menu[unpaced] = Measure(game, args, display.Name(), kMenuFrom, kMenuTo, scratch / ("menu" + std::to_string(run++) + ".out"), &fault);
    if (!menu[unpaced]) return fail();
  }
  Print("the menu, idle, 1280x720", "window_menu", *menu[0], *menu[1]);

  // A four-player match, the window as the fourth.
  std::optional<Figures> match[2];
  for (int unpaced = 0; unpaced < 2; ++unpaced) {
    std::vector<pid_t> bots;
    std::optional<std::string> code = BotRoom(game, address, scratch, serverLog, run, bots, &fault);
    if (code) {
      std::vector<std::string> args = {"--server", address, "--join", *code, "--name", "Window", "--data-dir",
                                       (scratch / ("match" + std::to_string(run))).string()};
      if (unpaced) args.push_back("--unpaced");
      match[unpaced] = Measure(game, args, display.Name(), kMatchFrom, kMatchTo, scratch / ("match" + std::to_string(run) + ".out"), &fault);
    }
    ++run;
    for (pid_t p : bots) Stop(p);
    if (!match[unpaced]) return fail();
  }
  Print("a 4-player match, 1280x720", "window_match", *match[0], *match[1]);
  Stop(server);
  fs::remove_all(scratch);
  return 0;
}
