// Launch time and peak memory of the game.
//
// Headless: quillmarch --headless run for its first frame and out, median
// of several runs, against the same-run cost of starting /bin/true.
//
// Window: quillmarch opened in a real window (on $DISPLAY, else on an Xvfb
// started here) as the fourth player of a room on a real quillmarch-server
// whose other three members are headless bot processes, so its match starts
// the moment it is in. Measured from fork/exec to the arrival of its log
// lines for the first presented frame and the first presented frame of the
// match, and its peak RSS (the kernel's ru_maxrss) after a few seconds of
// play. Median of several runs, with the range.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

constexpr int kRuns = 7;
// Long enough past the match's first frame for its countdown and some play.
constexpr const char* kWindowSeconds = "7";

// How the window is drawn. The game's own choice is SDL's accelerated
// renderer where a GPU exists and SDL's software renderer where none does
// (Xvfb here: there the accelerated one would be Mesa's llvmpipe, tens of
// megabytes of code). The forced software set-up is measured beside it, so
// a machine with a GPU shows what the driver costs.
struct WindowSetup {
  const char* what;
  const char* figure;  // BENCH name prefix
  std::vector<std::string> env;
  int runs;
  bool goals;  // the launch goals are the game's as it ships
};

struct Run {
  double ms = 0;
  long maxRssKb = 0;
  int status = -1;
};

Run Launch(const std::vector<std::string>& argv) {
  std::vector<char*> args = Argv(argv);
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(args[0], args.data());
    _exit(127);
  }
  Run r;
  rusage ru{};
  wait4(pid, &r.status, 0, &ru);
  r.ms = MsSince(t0);
  r.maxRssKb = ru.ru_maxrss;
  return r;
}

template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class T>
std::pair<T, T> Range(const std::vector<T>& v) {
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return {*lo, *hi};
}

struct WindowRun {
  double firstFrameMs = 0, matchFrameMs = 0;
  long maxRssKb = 0;
};

// The windowed client: its standard error read line by line as it comes,
// so each log line is timed when it arrives.
std::optional<WindowRun> TimeWindow(const std::vector<std::string>& argv, const std::string& display,
                                    const WindowSetup& setup, const fs::path& scratch, std::string* fault) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) {
    *fault = "no pipe";
    return std::nullopt;
  }
  std::vector<char*> args = Argv(argv);
  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFd[0]);
    dup2(pipeFd[1], 2);
    close(pipeFd[1]);
    freopen("/dev/null", "w", stdout);
    setenv("DISPLAY", display.c_str(), 1);
    for (const std::string& kv : setup.env) putenv(const_cast<char*>(kv.c_str()));
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFd[1]);
  WindowRun r;
  std::string pending, all;
  char buf[4096];
  // A window that never quits is stopped well after its --quit-after.
  constexpr double kDeadlineMs = 60000;
  for (;;) {
    pollfd pfd{pipeFd[0], POLLIN, 0};
    const double left = kDeadlineMs - MsSince(t0);
    if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(pipeFd[0], buf, sizeof buf);
    if (n <= 0) break;
    const double at = MsSince(t0);
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      const std::string line = pending.substr(0, nl);
      all += line + "\n";
      if (r.firstFrameMs == 0 && line.find("First frame presented") != std::string::npos) r.firstFrameMs = at;
      if (r.matchFrameMs == 0 && line.find("First frame of the match presented") != std::string::npos)
        r.matchFrameMs = at;
    }
  }
  close(pipeFd[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.maxRssKb = ru.ru_maxrss;
  std::ofstream(scratch / "window.log") << all;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *fault = "the windowed quillmarch exited with status " + std::to_string(status) + " (see " +
             (scratch / "window.log").string() + ")";
    return std::nullopt;
  }
  if (r.firstFrameMs == 0 || r.matchFrameMs == 0) {
    *fault = "the windowed quillmarch never logged its first frame or the match's (see " +
             (scratch / "window.log").string() + ")";
    return std::nullopt;
  }
  return r;
}

// Three headless bots in a room waiting for a fourth, then the window joins.
std::optional<WindowRun> WindowMatchRun(const fs::path& game, const std::string& server, const std::string& display,
                                        const WindowSetup& setup, const fs::path& scratch, const fs::path& serverLog,
                                        int run, std::string* fault) {
  const std::string tag = std::to_string(run);
  auto botArgs = [&](std::vector<std::string> args, int bot) {
    for (std::string a : {"--headless", "--bot", "--server"}) args.push_back(a);
    args.push_back(server);
    args.push_back("--data-dir");
    args.push_back((scratch / ("bot" + tag + "-" + std::to_string(bot))).string());
    return args;
  };
  std::vector<pid_t> bots;
  auto stopBots = [&bots] {
    for (pid_t p : bots) Stop(p);
  };
  const fs::path hostOut = scratch / ("host" + tag + ".out");
  bots.push_back(Spawn(botArgs({game.string(), "--create", "--players", "4", "--mode", "time:60"}, 0), hostOut.string()));
  std::optional<std::string> hostText = AwaitText(hostOut, "room code: ", 20);
  if (!hostText) {
    stopBots();
    *fault = "the host bot printed no room code (see " + hostOut.string() + ")";
    return std::nullopt;
  }
  const std::string code = hostText->substr(hostText->find("room code: ") + 11, 5);
  for (int i = 1; i <= 2; ++i) bots.push_back(Spawn(botArgs({game.string(), "--join", code}, i), {}));
  if (!AwaitText(serverLog, "in '" + code + "'), 3 members", 20)) {
    stopBots();
    *fault = "the two joining bots did not reach room " + code;
    return std::nullopt;
  }
  std::optional<WindowRun> r = TimeWindow({game.string(), "--server", server, "--join", code, "--name", "Window",
                                           "--no-ads", "--quit-after", kWindowSeconds, "--data-dir",
                                           (scratch / ("window" + tag)).string()},
                                          display, setup, scratch, fault);
  stopBots();
  return r;
}

void PrintWindowFigures(const WindowSetup& setup, const std::string& display, const std::vector<WindowRun>& runs,
                        double headlessMs, double headlessRssMb) {
  std::vector<double> first, match, rss;
  for (const WindowRun& r : runs) {
    first.push_back(r.firstFrameMs);
    match.push_back(r.matchFrameMs);
    rss.push_back(r.maxRssKb / 1024.0);
  }
  auto [f0, f1] = Range(first);
  auto [m0, m1] = Range(match);
  auto [r0, r1] = Range(rss);
  std::printf("launch (window, %s): quillmarch in a window on %s, joining a room of three bot processes for a\n"
              "  4-player match, median of %zu (range): first frame %.0f ms (%.0f-%.0f), first match frame %.0f ms "
              "(%.0f-%.0f), peak RSS %.1f MB (%.1f-%.1f)\n",
              setup.what, display.c_str(), runs.size(), Median(first), f0, f1, Median(match), m0, m1, Median(rss), r0,
              r1);
  std::printf("BENCH name=%s_first_frame value=%.0f unit=ms baseline=%.1f goal=%s\n", setup.figure, Median(first),
              headlessMs, setup.goals ? "<=400" : "-");
  std::printf("BENCH name=%s_match_frame value=%.0f unit=ms baseline=- goal=-\n", setup.figure, Median(match));
  std::printf("BENCH name=%s_peak_rss value=%.1f unit=MB baseline=%.1f goal=%s\n", setup.figure, Median(rss),
              headlessRssMb, setup.goals ? "<=100" : "-");
  std::fflush(stdout);
}

// Prints the window figures, or a line saying why there are none; false
// when a run failed (its logs are then kept).
bool WindowFigures(const fs::path& game, const fs::path& serverBin, const fs::path& scratch, double headlessMs,
                   double headlessRssMb) {
  if (!fs::exists(serverBin)) {
    std::printf("launch (window): skipped: no %s; build it first\n", serverBin.c_str());
    return true;
  }
  XDisplay display;
  if (std::string why = display.Open(scratch); !why.empty()) {
    std::printf("launch (window): skipped: %s\n", why.c_str());
    return true;
  }
  const int port = FreeUdpPort();
  const fs::path serverLog = scratch / "server.log";
  pid_t server = Spawn({serverBin.string(), "--bind", "127.0.0.1", "--port", std::to_string(port)}, serverLog.string());
  if (!AwaitText(serverLog, "listening on", 10)) {
    Stop(server);
    std::printf("launch (window): failed: quillmarch-server did not start (see %s)\n", serverLog.c_str());
    return false;
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const WindowSetup setups[] = {
      {"the game's choice of renderer", "launch_window", {}, 5, true},
      {"SDL's software renderer, unaccelerated window surface",
       "launch_window_sw",
       {"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0"},
       3,
       false},
  };
  int run = 0;
  for (const WindowSetup& setup : setups) {
    std::vector<WindowRun> runs;
    for (int i = 0; i < setup.runs; ++i) {
      std::string fault;
      std::optional<WindowRun> r =
          WindowMatchRun(game, address, display.Name(), setup, scratch, serverLog, run++, &fault);
      if (!r) {
        Stop(server);
        std::printf("launch (window): failed: %s\n", fault.c_str());
        return false;
      }
      runs.push_back(*r);
    }
    PrintWindowFigures(setup, display.Name(), runs, headlessMs, headlessRssMb);
  }
  Stop(server);
  return true;
}

}  // namespace

int main() {
  const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path game = bin / "quillmarch";
  if (!fs::exists(game)) {
    std::printf("bench-launch: no %s; build it first\n", game.c_str());
    return 0;
  }
  std::string leaf("qm-bench-launch-");  // appended: GCC 12 warns falsely on literal + string
  leaf.append(std::to_string(getpid()));
  const fs::path scratch = fs::temp_directory_path() / leaf;
  fs::create_directories(scratch);
  // The game's log file and settings stay in the scratch folder.
  setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);
  const fs::path data = scratch / "headless";
  std::vector<double> ms, base;
  std::vector<long> rss, baseRss;
  for (int i = 0; i < kRuns; ++i) {
    Run g = Launch({game.string(), "--headless", "--quit-after", "0.001", "--no-ads", "--data-dir", data.string()});
    if (!WIFEXITED(g.status) || WEXITSTATUS(g.status) != 0) {
      std::printf("bench-launch: quillmarch exited with status %d\n", g.status);
      return 1;
    }
    ms.push_back(g.ms);
    rss.push_back(g.maxRssKb);
    Run t = Launch({"/bin/true"});
    base.push_back(t.ms);
    baseRss.push_back(t.maxRssKb);
  }
  std::printf("launch: quillmarch --headless, first frame and out, median of %d: %.1f ms, peak RSS %.1f MB\n", kRuns,
              Median(ms), Median(rss) / 1024.0);
  std::printf("  baseline /bin/true: %.2f ms, peak RSS %.1f MB\n", Median(base), Median(baseRss) / 1024.0);
  std::printf("BENCH name=launch_time value=%.1f unit=ms baseline=%.2f goal=-\n", Median(ms), Median(base));
  std::printf("BENCH name=launch_peak_rss value=%.1f unit=MB baseline=%.1f goal=-\n", Median(rss) / 1024.0,
              Median(baseRss) / 1024.0);
  std::fflush(stdout);

  if (!WindowFigures(game, bin / "quillmarch-server", scratch, Median(ms), Median(rss) / 1024.0)) return 1;
  fs::remove_all(scratch);
  return 0;
}
