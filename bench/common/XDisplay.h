// A display for the benchmarks that open windows: the caller's $DISPLAY,
// or an Xvfb of their own, which picks a free display number itself.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "bench/common/Processes.h"

namespace qm::bench {

inline bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

class XDisplay {
 public:
  ~XDisplay() { Stop(xvfb_); }

  // Empty when there is one; else why the window figures are skipped.
  std::string Open(const std::filesystem::path& scratch) {
    if (const char* d = std::getenv("DISPLAY"); d && *d) {
      name_ = d;
      return {};
    }
    if (!OnPath("Xvfb")) return "no DISPLAY and Xvfb is not installed (scripts/install-deps installs it)";
    int fds[2];
    if (pipe(fds) != 0) return "no pipe for Xvfb";
    xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                  (scratch / "xvfb.log").string());
    close(fds[1]);
    std::string number;
    const auto t0 = Clock::now();
    char c = 0;
    while (MsSince(t0) < 10000) {
      pollfd pfd{fds[0], POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty() || c != '\n') return "Xvfb did not start (see " + (scratch / "xvfb.log").string() + ")";
    name_ = ":" + number;
    return {};
  }
  const std::string& Name() const { return name_; }

 private:
  pid_t xvfb_ = -1;
  std::string name_;
};

}  // namespace qm::bench
