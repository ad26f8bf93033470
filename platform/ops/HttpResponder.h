// A small HTTP/1.x responder on a thread of its own, for scrapers and load
// balancers: GET and HEAD only, one request per connection (it closes after
// answering), a request head of at most 8 KiB, at most `maxConnections` at
// once and `timeoutSeconds` per connection; whatever breaks a bound is
// answered 4xx and closed. The handler runs on the responder's thread, so
// what it reads must be safe to read from there (MetricsBoard is).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace qm::ops {

struct HttpReply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

using HttpHandler = std::function<HttpReply(std::string_view path)>;

struct HttpResponderOptions {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  int maxConnections = 32;
  double timeoutSeconds = 5.0;
};

class HttpResponder {
 public:
  static std::unique_ptr<HttpResponder> Start(HttpResponderOptions options, HttpHandler handler,
                                              std::string* error = nullptr);
  ~HttpResponder();
  HttpResponder(const HttpResponder&) = delete;
  HttpResponder& operator=(const HttpResponder&) = delete;

  std::uint16_t Port() const { return port_; }
  std::uint64_t Served() const { return served_.load(); }
  std::uint64_t Refused() const { return refused_.load(); }

 private:
  HttpResponder() = default;
  void Loop();

  HttpResponderOptions options_;
  HttpHandler handler_;
  int listenFd_ = -1, wakeRead_ = -1, wakeWrite_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> served_{0}, refused_{0};
  std::thread thread_;
};

// Reads one request head; for the responder and its fuzz-free tests.
struct HttpRequestHead {
  bool complete = false;  // the blank line has arrived
  bool valid = false;
  std::string method, path;
};
HttpRequestHead ParseRequestHead(std::string_view bytes);

}  // namespace qm::ops
