// Launch time and peak memory of the game: quillmarch --headless run for
// its first frame and out, median of several runs, against the same-run
// cost of starting /bin/true. Peak RSS is the kernel's ru_maxrss.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 7;

struct Run {
  double ms = 0;
  long maxRssKb = 0;
  int status = -1;
};

Run Launch(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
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
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  r.maxRssKb = ru.ru_maxrss;
  return r;
}

template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path game = fs::read_symlink("/proc/self/exe").parent_path() / "quillmarch";
  if (!fs::exists(game)) {
    std::printf("bench-launch: no %s; build it first\n", game.c_str());
    return 0;
  }
  std::string leaf("qm-bench-launch-");  // appended: GCC 12 warns falsely on literal + string
  leaf.append(std::to_string(getpid()));
  const fs::path data = fs::temp_directory_path() / leaf;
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
  fs::remove_all(data);
  std::printf("launch: quillmarch --headless, first frame and out, median of %d: %.1f ms, peak RSS %.1f MB\n", kRuns,
              Median(ms), Median(rss) / 1024.0);
  std::printf("  baseline /bin/true: %.2f ms, peak RSS %.1f MB\n", Median(base), Median(baseRss) / 1024.0);
  std::printf("BENCH name=launch_time value=%.1f unit=ms baseline=%.2f goal=-\n", Median(ms), Median(base));
  std::printf("BENCH name=launch_peak_rss value=%.1f unit=MB baseline=%.1f goal=-\n", Median(rss) / 1024.0,
              Median(baseRss) / 1024.0);
  return 0;
}
