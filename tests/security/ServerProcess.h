// A UdpRoomServer in a child process of its own, as quillmarch-server runs:
// its memory can be read apart from the attackers', and nothing it does
// can corrupt the test. The parent asks for a report over a pipe; the
// child answers between two server steps.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/common/AddressSanitizer.h"
#ifdef QM_TEST_ASAN
// From the sanitizer runtime (its header does not ship with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "platform/multiplayer/UdpRoomServer.h"

namespace qm::test {

// Heap bytes in use now. Under AddressSanitizer its own count, which leaves
// out the quarantine of freed blocks (RSS would not).
inline std::uint64_t LiveHeapBytes() {
#ifdef QM_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

inline std::uint64_t RssBytes(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

struct ServerReport {
  std::uint64_t liveHeap = 0;
  std::size_t peers = 0, rooms = 0;
  ServerCounters counters;
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerLimits limits = {}) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      Serve(limits, up[1], down[0]);
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    from_ = up[0];
    to_ = down[1];
    std::uint16_t port = 0;
    if (read(from_, &port, sizeof port) == sizeof port) port_ = port;
  }
  ~ServerProcess() {
    if (pid_ <= 0) return;
    char c = 'x';
    if (write(to_, &c, 1) != 1) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(from_);
    close(to_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  bool Alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  ServerReport Report() {
    ServerReport r;
    char c = 'r';
    if (write(to_, &c, 1) != 1 || read(from_, &r, sizeof r) != sizeof r) r = {};
    return r;
  }

 private:
  static void Serve(ServerLimits limits, int out, int in) {
    UdpServerOptions o;
    o.port = 0;
    o.limits = limits;
    auto server = UdpRoomServer::Start(o);
    std::uint16_t port = server ? server->Port() : 0;
    if (write(out, &port, sizeof port) != sizeof port || !server) return;
    fcntl(in, F_SETFL, O_NONBLOCK);
    for (;;) {
      server->Step(2);
      char c = 0;
      if (read(in, &c, 1) != 1) continue;
      if (c == 'x') break;
      ServerReport r;
      r.liveHeap = LiveHeapBytes();
      r.peers = server->Core().PeerCount();
      r.rooms = server->Core().RoomCount();
      r.counters = server->Core().Counters();
      if (write(out, &r, sizeof r) != sizeof r) break;
    }
    server->Shutdown();
  }

  pid_t pid_ = -1;
  int from_ = -1, to_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace qm::test
