/*
 * Measures the CPU one thread spends sending paced UDP datagrams over loopback. The receiving
 * sockets are bound first, then a forked child inherits them and empties them, so its reads stay
 * off the sender's CPU clock. The parent sends to them in turn until the time is up, kills the
 * child and divides CPU time by datagrams sent.
 */
#include "bench/multiplayer/SendFloor.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace qm {

namespace {

// Counts only the calling thread's running time, so sleeping between slices costs nothing here.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void Drain(const std::vector<int>& sockets) {
  std::vector<pollfd> fds;
  for (int s : sockets) fds.push_back({s, POLLIN, 0});
  char buf[2048];
  for (;;) {
    if (poll(fds.data(), fds.size(), 1000) < 0) _exit(0);
    for (auto& f : fds)
      while (recv(f.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
      }
    // Parent 1 means the benchmark is gone; the one-second poll timeout gets here even without
    // traffic.
    if (getppid() == 1) _exit(0);
  }
}

}  // namespace

SendFloor MeasureSendFloor(int perSecond, int bytes, int receivers, double seconds) {
  std::vector<int> sockets;
  std::vector<sockaddr_in> addresses;
  for (int i = 0; i < receivers; ++i) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 lets the kernel pick a free port, which getsockname writes back for the sender.
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (s >= 0) close(s);
      break;
    }
    sockets.push_back(s);
    addresses.push_back(a);
  }
  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  if (static_cast<int>(sockets.size()) < receivers || out < 0) {
    for (int s : sockets) close(s);
    if (out >= 0) close(out);
    return {};
  }
  const pid_t drain = fork();
  if (drain == 0) Drain(sockets);
  // The child's inherited copies keep the sockets open.
  for (int s : sockets) close(s);

  std::vector<char> payload(static_cast<std::size_t>(std::max(1, bytes)), 7);
  // Paced in 1 ms slices, as a server meets its load.
  const int perSlice = std::max(1, perSecond / 1000);
  const double start = WallSeconds(), cpu0 = ThreadCpuSeconds();
  int sent = 0, next = 0;
  for (int slice = 0; WallSeconds() - start < seconds; ++slice) {
    for (int i = 0; i < perSlice; ++i, ++sent) {
      const sockaddr_in& to = addresses[static_cast<std::size_t>(next)];
      next = (next + 1) % receivers;
      sendto(out, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // Due times count from the start, so lateness is caught up: if slice 0 ends at 3 ms, slices 1
    // and 2, due at 2 and 3 ms, follow without sleep.
    const double due = start + (slice + 1) / 1000.0;
    const double now = WallSeconds();
    if (due > now) usleep(static_cast<useconds_t>((due - now) * 1e6));
  }
  const double cpu = ThreadCpuSeconds() - cpu0, wall = WallSeconds() - start;
  close(out);
  kill(drain, SIGKILL);
  waitpid(drain, nullptr, 0);
  SendFloor f;
  f.datagrams = sent;
  // In microseconds: 0.5 s of CPU over 250,000 datagrams gives 2.
  f.sendUs = sent ? cpu / sent * 1e6 : 0;
  f.sentPerSec = wall > 0 ? sent / wall : 0;
  return f;
}

}  // namespace qm
