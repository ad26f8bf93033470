// A blocking HTTP/1.0 exchange over loopback for the tests: sends `request`
// as it is and returns everything the server wrote before it closed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace qm::ops::test {

// timeoutMs bounds each wait for more bytes, not the whole exchange. A failed connect returns
// plain text, which StatusOf turns into 0.
inline std::string RawExchange(std::uint16_t port, const std::string& request, int timeoutMs = 5000) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "connect failed";
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    // A peer that closes early would otherwise raise SIGPIPE and end the test process. After a
    // failed send the reply is still read.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A timeout ends the read like a close does, so the caller gets whatever came before it.
    if (poll(&p, 1, timeoutMs) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

inline std::string Get(std::uint16_t port, const std::string& path) {
  return RawExchange(port, "GET " + path + " HTTP/1.0\r\nHost: test\r\n\r\n");
}

// "HTTP/1.1 " is 9 characters, so the code sits at 9 to 11: "HTTP/1.1 404 Not Found" gives 404.
// Any other start gives 0.
inline int StatusOf(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) return 0;
  return std::stoi(response.substr(9, 3));
}

inline std::string BodyOf(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace qm::ops::test
