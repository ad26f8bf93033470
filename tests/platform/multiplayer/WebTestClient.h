// A raw TCP client for the room server's web port: it sends exactly the
// bytes it is given (a request head, half of one, a WebSocket frame no
// browser would send) and reads what comes back, with a deadline on every
// read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/multiplayer/WebSocketFrame.h"

namespace qm::test {

class RawSocket {
 public:
  // From the loopback address `from`, to the server on 127.0.0.1.
  explicit RawSocket(std::uint16_t port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool Ok() const { return fd_ >= 0; }
  void ShrinkReceiveBuffer(int bytes) { setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
  bool Send(const std::string& bytes) { return Send(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }
  bool Send(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Up to `n` bytes, waiting at most waitMs for the first; empty at the
  // deadline or when the peer closed (Closed() tells which).
  std::string Read(std::size_t n, int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return {};
    std::string out(n, '\0');
    const ssize_t got = ::recv(fd_, out.data(), n, 0);
    if (got <= 0) {
      closed_ = true;
      return {};
    }
    out.resize(static_cast<std::size_t>(got));
    return out;
  }
  // Exactly `n` bytes before the deadline, or false.
  bool ReadExactly(std::size_t n, std::string& out, int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    out.clear();
    while (out.size() < n) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      std::string part = Read(n - out.size(), left);
      if (part.empty() && closed_) return false;
      out += part;
    }
    return true;
  }
  // Everything until the peer closes or the deadline passes.
  std::string ReadAll(int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::string out;
    for (;;) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0 || closed_) return out;
      out += Read(65536, left);
    }
  }
  // A response head (through the blank line).
  std::string ReadHead(int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::string out;
    while (out.find("\r\n\r\n") == std::string::npos) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0 || closed_) break;
      std::string c = Read(1, left);
      out += c;
    }
    return out;
  }
  bool Closed() const { return closed_; }

  // ------------------------------------------------------------ WebSocket
  // The client side's opening request; extra: more header lines.
  std::string Upgrade(const std::string& path = "/ws", const std::string& extra = "") {
    Send("GET " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extra + "\r\n");
    return ReadHead(3000);
  }
  // One masked frame, as a client must send it.
  bool SendFrame(int opcode, const std::vector<std::uint8_t>& payload, bool fin = true) {
    const std::size_t n = payload.size();
    const std::uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::vector<std::uint8_t> f(kMaxWebSocketHeader);
    f.resize(WriteWebSocketHeader(f.data(), opcode, fin, n, mask));
    for (std::size_t i = 0; i < n; ++i) f.push_back(payload[i] ^ mask[i % 4]);
    return Send(f);
  }
  // The next frame from the server (unmasked), within waitMs.
  bool ReadFrame(int& opcode, std::string& payload, int waitMs) {
    std::string h;
    if (!ReadExactly(2, h, waitMs)) return false;
    opcode = static_cast<unsigned char>(h[0]) & 0x0f;
    std::uint64_t n = static_cast<unsigned char>(h[1]) & 0x7f;
    std::string ext;
    if (n == 126) {
      if (!ReadExactly(2, ext, waitMs)) return false;
      n = (static_cast<unsigned char>(ext[0]) << 8) | static_cast<unsigned char>(ext[1]);
    } else if (n == 127) {
      if (!ReadExactly(8, ext, waitMs)) return false;
      n = 0;
      for (char c : ext) n = n << 8 | static_cast<unsigned char>(c);
    }
    return ReadExactly(static_cast<std::size_t>(n), payload, waitMs);
  }
  // Reads frames until a close frame; its code, or -1 if none came.
  int AwaitClose(int waitMs, std::string* reason = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      int op = 0;
      std::string p;
      if (left <= 0 || !ReadFrame(op, p, left)) return -1;
      if (op != 0x8) continue;
      if (p.size() < 2) return 1005;
      if (reason) *reason = p.substr(2);
      return (static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]);
    }
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

// The status code of a response head, or 0.
inline int StatusOf(const std::string& head) {
  if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12) return 0;
  return std::atoi(head.c_str() + 9);
}

// A header's value in a response head, or empty.
inline std::string HeaderOf(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const auto at = head.find(key);
  if (at == std::string::npos) return {};
  const auto end = head.find("\r\n", at + key.size());
  return head.substr(at + key.size(), end - at - key.size());
}

}  // namespace qm::test
