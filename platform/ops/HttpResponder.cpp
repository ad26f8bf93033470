/*
 * Answers small HTTP requests from one thread that watches its sockets with poll. Start opens the
 * listener and a wake pipe before it launches Loop, which then owns the connections; the handler
 * is called inside that loop, so a slow one holds up the other clients. A connection gathers bytes
 * until ParseRequestHead sees a whole head, then switches to sending the rendered reply, and the
 * sweep at the end of a turn closes it. The stop flag and the two counters are atomic because
 * other threads touch them while Loop runs.
 */
#include "platform/ops/HttpResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace qm::ops {
namespace {

constexpr std::size_t kMaxHead = 8192;

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const char* StatusText(int s) {
  switch (s) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string Render(const HttpReply& r, bool withBody) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + StatusText(r.status) + "\r\n";
  out += "Content-Type: " + r.contentType + "\r\n";
  // The length is the body's even for HEAD, where the body itself is left out: the client learns
  // what GET would have sent.
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  if (withBody) out += r.body;
  return out;
}

struct Conn {
  int fd = -1;
  // Set once at accept and not extended, so it bounds reading and writing together; 0 marks the
  // connection for closing in the sweep.
  double deadline = 0;
  std::string in, out;
  std::size_t sent = 0;
  bool answering = false;
};

}  // namespace

HttpRequestHead ParseRequestHead(std::string_view bytes) {
  HttpRequestHead h;
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return h;
  // From here on an early return means complete but not valid, which Loop answers with 400; not
  // complete makes it keep reading.
  h.complete = true;
  const std::string_view line = bytes.substr(0, bytes.find("\r\n"));
  const auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return h;
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return h;
  const std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return h;
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.empty() || target.front() != '/') return h;
  for (char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return h;
  // A scraper may add a query; the path alone picks the answer.
  target = target.substr(0, target.find('?'));
  h.method = std::string(line.substr(0, sp1));
  h.path = std::string(target);
  h.valid = true;
  return h;
}

std::unique_ptr<HttpResponder> HttpResponder::Start(HttpResponderOptions options, HttpHandler handler,
                                                    std::string* error) {
  auto fail = [error](const std::string& what) -> std::unique_ptr<HttpResponder> {
    if (error) *error = what;
    return nullptr;
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  if (inet_pton(AF_INET, options.bind.c_str(), &addr.sin_addr) != 1)
    return fail("the metrics address '" + options.bind + "' is not an IPv4 address");
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("cannot open the metrics socket: ") + std::strerror(errno));
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    // Saved first, since close may overwrite errno.
    const std::string why = std::strerror(errno);
    close(fd);
    return fail("cannot listen for metrics on " + options.bind + ":" + std::to_string(options.port) + ": " + why);
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int pipeFds[2];
  if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(fd);
    return fail("cannot make the metrics thread's wake pipe");
  }
  auto r = std::unique_ptr<HttpResponder>(new HttpResponder());
  r->options_ = std::move(options);
  r->handler_ = std::move(handler);
  r->listenFd_ = fd;
  r->wakeRead_ = pipeFds[0];
  r->wakeWrite_ = pipeFds[1];
  r->port_ = ntohs(addr.sin_port);
  // Started last, when the fields Loop reads are set; the raw pointer stays good because moving
  // the unique_ptr does not move the object.
  r->thread_ = std::thread([p = r.get()] { p->Loop(); });
  return r;
}

HttpResponder::~HttpResponder() {
  // The order matters: the flag first, then a byte to cut short poll's wait of up to 250 ms, then
  // the join; the descriptors are closed once the thread no longer uses them.
  stop_.store(true);
  if (wakeWrite_ >= 0) {
    const char b = 1;
    [[maybe_unused]] auto n = write(wakeWrite_, &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {listenFd_, wakeRead_, wakeWrite_})
    if (fd >= 0) close(fd);
}

void HttpResponder::Loop() {
  std::vector<Conn> conns;
  std::vector<pollfd> fds;
  auto answer = [this](Conn& c, const HttpReply& reply, bool withBody) {
    c.out = Render(reply, withBody);
    c.sent = 0;
    c.answering = true;
    shutdown(c.fd, SHUT_RD);
  };
  while (!stop_.load()) {
    fds.clear();
    // Slot 0 is the pipe, slot 1 the listener, and conns[i] sits in slot i + 2, so conns must not
    // be reordered until the events are handled.
    fds.push_back({wakeRead_, POLLIN, 0});
    // When full, the listener asks for no events; asking for POLLIN anyway would make poll return
    // at once and spin while a client waits.
    const bool room = static_cast<int>(conns.size()) < options_.maxConnections;
    fds.push_back({listenFd_, static_cast<short>(room ? POLLIN : 0), 0});
    for (auto& c : conns) fds.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
    if (poll(fds.data(), fds.size(), 250) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    const double now = Now();
    if (fds[1].revents & POLLIN) {
      for (int i = 0; i < 16 && static_cast<int>(conns.size()) < options_.maxConnections; ++i) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        conns.push_back({fd, now + options_.timeoutSeconds, {}, {}, 0, false});
      }
    }
    // Connections just accepted have no slot yet and wait for the next poll: with 3 before and 2
    // new, fds holds 5 and i stops at 3.
    for (std::size_t i = 0; i + 2 < fds.size() && i < conns.size(); ++i) {
      Conn& c = conns[i];
      const short ev = fds[i + 2].revents;
      if (!ev) continue;
      if (!c.answering) {
        char buf[2048];
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) {
          c.deadline = 0;  // peer gone or error: drop
          continue;
        }
        c.in.append(buf, static_cast<std::size_t>(n));
        const HttpRequestHead head = ParseRequestHead(c.in);
        if (!head.complete) {
          // Checked after each read of at most 2048 bytes, so the buffer stays within 8192 + 2048
          // = 10240 bytes.
          if (c.in.size() > kMaxHead) {
            refused_++;
            answer(c, {431, "text/plain; charset=utf-8", "request head too large\n"}, true);
          }
          continue;
        }
        if (!head.valid) {
          refused_++;
          answer(c, {400, "text/plain; charset=utf-8", "bad request\n"}, true);
        } else if (head.method != "GET" && head.method != "HEAD") {
          refused_++;
          answer(c, {405, "text/plain; charset=utf-8", "GET or HEAD only\n"}, true);
        } else {
          served_++;
          answer(c, handler_(head.path), head.method == "GET");
        }
      } else {
        // A short send is normal: sent keeps the position and the next POLLOUT goes on from there.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno != EAGAIN && errno != EINTR) c.deadline = 0;
          continue;
        }
        c.sent += static_cast<std::size_t>(n);
        if (c.sent >= c.out.size()) c.deadline = 0;
      }
    }
    // Closes the finished, the broken and the slow (a slow reader's answer is dropped).
    for (std::size_t i = 0; i < conns.size();) {
      if (conns[i].deadline <= now || conns[i].deadline == 0) {
        if (conns[i].deadline != 0 && !conns[i].answering) refused_++;
        close(conns[i].fd);
        // The last connection fills the gap and i stays put, so the one moved here is examined
        // too.
        conns[i] = std::move(conns.back());
        conns.pop_back();
      } else {
        ++i;
      }
    }
  }
  for (auto& c : conns) close(c.fd);
}

}  // namespace qm::ops
