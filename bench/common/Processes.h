// Child processes for the benchmarks that run the real programs: start one
// with its output in a file, stop it, wait for a line it writes.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qm::bench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline std::vector<char*> Argv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Starts argv[0] (searched on PATH) with standard output and error into
// `out` (a file path; empty: /dev/null). -1 when fork fails.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& out) {
  std::vector<char*> args = Argv(argv);
  pid_t pid = fork();
  if (pid != 0) return pid;
  const int fd = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  execvp(args[0], args.data());
  _exit(127);
}

// SIGTERM, then SIGKILL after 3 s.
inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Waits up to `seconds` for the process to end; its exit status, or none.
inline std::optional<int> AwaitExit(pid_t pid, double seconds) {
  const auto t0 = Clock::now();
  while (MsSince(t0) < seconds * 1000) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits up to `seconds` for `text` in the file; returns the file's text then.
inline std::optional<std::string> AwaitText(const std::filesystem::path& p, const std::string& text, double seconds) {
  const auto t0 = Clock::now();
  while (MsSince(t0) < seconds * 1000) {
    std::string s = ReadFile(p);
    if (s.find(text) != std::string::npos) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

inline int FreePort(int type) {
  const int s = ::socket(AF_INET, type, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}
inline int FreeUdpPort() { return FreePort(SOCK_DGRAM); }
inline int FreeTcpPort() { return FreePort(SOCK_STREAM); }

}  // namespace qm::bench
