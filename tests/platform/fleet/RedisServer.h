// A real redis-server for one test: on a free loopback port, nothing saved
// to disk, stopped (and restartable on the same port) by the test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/fleet/RedisLink.h"

namespace qm::fleet::test {

inline std::string RedisServerPath() {
  for (const char* p : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

inline std::uint16_t FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class RedisServer {
 public:
  explicit RedisServer(std::string password = {}) : port_(FreeTcpPort()), password_(std::move(password)) {}
  ~RedisServer() { Stop(); }

  bool Start() {
    const std::string bin = RedisServerPath();
    if (bin.empty()) return false;
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string port = std::to_string(port_);
      if (password_.empty())
        execl(bin.c_str(), bin.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
              "--dir", "/tmp", static_cast<char*>(nullptr));
      else
        execl(bin.c_str(), bin.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
              "--dir", "/tmp", "--requirepass", password_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    RedisEndpoint e{"127.0.0.1", port_, password_, 0.5};
    for (int i = 0; i < 200; ++i) {
      RedisLink link(e);
      std::string error;
      auto r = link.Call({"PING"}, &error);
      if (r && r->kind == RedisReply::Kind::Status) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  // As a crash or an operator's kill: no goodbye, and everything it held is gone.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::uint16_t Port() const { return port_; }
  RedisEndpoint Endpoint() const { return {"127.0.0.1", port_, password_, 0.5}; }

 private:
  std::uint16_t port_;
  std::string password_;
  pid_t pid_ = -1;
};

// Polls `done` every 20 ms for at most `seconds`: waits on what the code
// under test does, never a fixed sleep.
template <class F>
bool Eventually(F done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace qm::fleet::test
