/*
 * Runs the server end of WebSocket play and a small static file server on one listening port,
 * driven by an epoll set. Poll accepts connections, reads and writes the ready ones, runs the
 * timers and hands queued events to the caller; a connection starts as HTTP and either gets
 * replies or is upgraded to a peer. Send packs records into a per-peer buffer and Flush frames and
 * writes it, so packets wait there until Flush, a full message or Disconnect moves them on. Drop
 * marks a connection dead, and its object stays in place until Poll erases it, so code up the call
 * stack can still look at it.
 */
#include "platform/multiplayer/WebSocketServerTransport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>

#include "platform/multiplayer/HttpHead.h"
#include "platform/multiplayer/WebSocketFrame.h"
#include "platform/multiplayer/WebStaticFiles.h"

namespace qm {

namespace {

// Close codes (RFC 6455, 7.4.1).
constexpr std::uint16_t kCloseNormal = 1000;
constexpr std::uint16_t kCloseGoingAway = 1001;
constexpr std::uint16_t kCloseProtocol = 1002;
constexpr std::uint16_t kCloseUnsupported = 1003;
constexpr std::uint16_t kCloseTooBig = 1009;
constexpr int kOpContinuation = 0x0, kOpText = 0x1, kOpBinary = 0x2, kOpClose = 0x8, kOpPing = 0x9, kOpPong = 0xa;
// Refusals logged per second at most; a flood of bad requests must not
// become a flood of log lines.
constexpr int kRefusalLinesPerSecond = 20;
constexpr int kMaxUnansweredPings = 3;
// A connection being closed is read (and what it sends thrown away) until
// the other side closes too, for this long and this much at most: closing
// with unread bytes would reset the link and could lose the reply or the
// close frame on its way.
constexpr double kLingerSeconds = 2.0;
constexpr std::size_t kMaxLingerBytes = 4u << 20;
// What one connection may read in one Poll, so a fast sender cannot starve
// the others; the rest waits in the kernel for the next Poll.
constexpr std::size_t kReadBudget = 256 * 1024;
// One recv's worth. kReadBudget is four of these, so a connection with much waiting gets about
// four full reads per Poll.
constexpr std::size_t kScratchBytes = 64 * 1024;
// Also the bound on how much of a file one download holds in memory at a time.
constexpr std::size_t kFileChunk = 256 * 1024;
// If more descriptors than this are ready, the next Poll picks up the others.
constexpr int kMaxEpollEvents = 512;
// How often the timers look at every connection.
constexpr double kTimerPeriod = 0.02;
// Room kept at the front of every outgoing message for its frame header.
constexpr std::size_t kFrameHeaderRoom = 10;
// An empty buffer left this large after a burst goes back to the allocator.
constexpr std::size_t kKeepCapacity = 256 * 1024;
// Connections share the epoll set with the listener and are told apart by this key, so no
// connection may be given the key 0.
constexpr std::uint64_t kListenerKey = 0;

// Seconds on a steady clock, so setting the wall clock neither expires nor extends a timeout.
// Flush uses 0 to mean that the time has not been read yet.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Covers refusals; ServeFile and Upgrade write their own status lines. A status without an entry
// still goes out with its number and the word Error.
const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

// Numeric form only, so no name lookup can stall the loop. The result is also the key of the
// per-address count, so clients whose address cannot be formatted share one count under "?".
std::string AddressOf(const sockaddr_storage& a, socklen_t len) {
  char host[NI_MAXHOST] = "";
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&a), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
    return "?";
  std::string s = host;
  // An IPv4 client of a dual-stack listener reads as itself.
  if (s.starts_with("::ffff:") && s.find('.') != std::string::npos) s.erase(0, 7);
  return s;
}

// Does nothing while the buffer holds data, so it may be called after a partial drain as well as a
// full one.
void ShrinkIfLarge(std::vector<std::uint8_t>& v) {
  if (v.empty() && v.capacity() > kKeepCapacity) v.shrink_to_fit();
}

// Starts with room for the largest header, cuts the buffer to the length really written, then
// appends the payload. The protocol limits a control payload to 125 bytes; the callers keep to
// that through ClosePayload, the length check in ReadFrames or an empty payload.
std::vector<std::uint8_t> ControlFrame(int opcode, std::string_view payload) {
  std::vector<std::uint8_t> f(kMaxWebSocketHeader);
  f.resize(WriteWebSocketHeader(f.data(), opcode, true, payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// The code goes first, high byte before low: 1000 is 0x03e8 and leaves as 0x03, 0xe8. The reason
// is cut to 123 bytes because the two code bytes bring it to the 125 a control frame may carry.
std::string ClosePayload(std::uint16_t code, std::string_view reason) {
  std::string p;
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code & 0xff));
  p += reason.substr(0, 123);
  return p;
}

}  // namespace

// All the state of one connection, through HTTP and then WebSocket. It is owned by conns_ through
// a pointer, so its address holds while the map grows; peers_ keeps plain pointers to it from
// Upgrade until Drop.
struct WebSocketServerTransport::Conn {
  enum class State {
    Head,       // reading a request head (or idle between requests)
    Reply,      // writing a reply; not reading
    Socket,     // a WebSocket player
    Closing,    // the last frames and the close frame are leaving
    Lingering,  // write side shut; reading what comes until the other side closes
  };
  int fd = -1;
  std::uint64_t key = 0;
  std::string addr;
  State state = State::Head;
  std::uint32_t mask = 0;  // what the epoll set watches
  // Set by Drop, which leaves state as it was. Code that goes on after a call that may drop the
  // connection must test this and not state.
  bool dead = false;

  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  // Start of the bytes in out that the socket has not taken yet. Sent bytes stay in front until
  // the whole buffer has drained, which saves moving the rest after a partial send.
  std::size_t outAt = 0;
  // Counts framed bytes only; records still in pending are not part of it.
  std::size_t Unsent() const { return out.size() - outAt; }

  // HTTP.
  std::size_t scanned = 0;  // bytes of `in` searched for the head's end
  double headStart = 0;     // the connection's start or the request's first byte
  bool fresh = true;        // no request yet
  bool idle = false;        // kept alive, waiting for the next request
  double idleSince = 0;
  bool keepAlive = false;
  int fileFd = -1;
  off_t fileAt = 0;
  // Bytes still owed of the length promised in the reply head, less what has been read into out
  // already.
  std::uint64_t fileLeft = 0;
  // When the socket last took bytes, or when the reply began. The reply timeout counts from here,
  // so a slow download that keeps moving is not cut off.
  double lastProgress = 0;

  // WebSocket.
  PeerId id = 0;
  bool counted = false;  // holds a place in the per-address count
  bool silent = false;   // the core was told it left, or asked for it
  std::vector<std::uint8_t> partial;
  // Kept apart from partial because a first fragment may be empty: partial is then empty although
  // a message is open.
  bool inMessage = false;
  double lastHeard = 0, lastPing = 0;
  // Pings sent since the last whole frame arrived; a frame of any accepted kind sets it back to 0,
  // not just a pong.
  int pings = 0;
  // Records since the last Flush, after kFrameHeaderRoom bytes.
  std::vector<std::uint8_t> pending;

  // Set when closing begins and set again by Linger, so the close frame and the wait for the other
  // side each get their own time.
  double lingerUntil = 0;
  // Runs on from Closing into Lingering without a reset, so kMaxLingerBytes bounds both together.
  std::size_t lingered = 0;
};

using Conn = WebSocketServerTransport::Conn;
using State = Conn::State;

std::unique_ptr<WebSocketServerTransport> WebSocketServerTransport::Listen(WebServerOptions options,
                                                                           std::string* error) {
  // On an early return the unique_ptr destroys the half-built transport, and its destructor closes
  // whichever descriptors were already stored in it.
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return nullptr;
  };
  auto t = std::unique_ptr<WebSocketServerTransport>(new WebSocketServerTransport());
  t->options_ = options;
  if (!options.webRoot.empty()) {
    t->root_ = RealDirectory(options.webRoot);
    if (t->root_.empty()) return fail("the web root '" + options.webRoot + "' is not a folder");
  }
  const std::string where = options.bind + ":" + std::to_string(options.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(options.port);
  // An empty bind address becomes a null host, which together with AI_PASSIVE means the wildcard
  // address. Just the first address found is tried.
  if (getaddrinfo(options.bind.empty() ? nullptr : options.bind.c_str(), port.c_str(), &hints, &found) != 0 || !found)
    return fail("cannot resolve the web bind address '" + options.bind + "'");
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a restarted server bind again while old connections on the port are still in TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const bool bound = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 512) == 0;
  // Saved at once, since freeaddrinfo and close may change errno before the message is built.
  const int bindErrno = errno;
  freeaddrinfo(found);
  if (!bound) {
    if (fd >= 0) ::close(fd);
    return fail("cannot listen on " + where + " for the web: " + std::strerror(bindErrno));
  }
  t->listenFd_ = fd;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  // The port is read back from the socket because option port 0 makes the kernel choose one.
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  t->port_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  t->epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (t->epollFd_ < 0) return fail("cannot make an epoll set for the web port");
  t->scratch_.resize(kScratchBytes);
  t->Watch(true);
  return t;
}

// Closes descriptors straight away, with no close frames and no events. Connections already
// dropped hold -1 and are skipped, so a number the system has since reused is not closed by
// mistake.
WebSocketServerTransport::~WebSocketServerTransport() {
  for (auto& [key, c] : conns_) {
    if (c->fd >= 0) ::close(c->fd);
    if (c->fileFd >= 0) ::close(c->fileFd);
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  if (epollFd_ >= 0) ::close(epollFd_);
}

// Combines the base with the id by OR, which works as a sum because ids stay below 2^24. With a
// base of 0x01000000, peer 5 is logged as 16777221.
std::string WebSocketServerTransport::Named(PeerId id) const { return std::to_string(options_.logPeerBase | id); }

void WebSocketServerTransport::Count(std::uint64_t WebCounters::*counter) {
  std::lock_guard l(countersMutex_);
  counters_.*counter += 1;
}

// Returns a copy taken under the lock Count uses, so the numbers in it belong to one moment.
WebCounters WebSocketServerTransport::Counters() const {
  std::lock_guard l(countersMutex_);
  return counters_;
}

// Warnings and lines marked limited share one budget per window of at least a second; other lines
// pass uncounted. With 50 refusals in one window, 20 are written and 30 are counted. The summary
// of those 30 comes with the first budgeted line of a later window, so it waits if none follows.
void WebSocketServerTransport::Log(ServerLogLevel level, std::string text, bool limited) {
  if (!options_.log) return;
  if (limited || level == ServerLogLevel::Warn) {
    const double now = Now();
    if (now - logWindow_ >= 1.0) {
      logWindow_ = now;
      logsThisWindow_ = 0;
      if (logsSuppressed_ > 0) {
        options_.log(ServerLogLevel::Warn,
                     "web: " + std::to_string(logsSuppressed_) + " more refusals in the last second, not logged");
        logsSuppressed_ = 0;
      }
    }
    if (++logsThisWindow_ > kRefusalLinesPerSecond) {
      logsSuppressed_++;
      return;
    }
  }
  options_.log(level, text);
}

// ------------------------------------------------------------ the loop

void WebSocketServerTransport::Watch(bool on) {
  if (on == watching_) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenerKey;
  epoll_ctl(epollFd_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listenFd_, &ev);
  watching_ = on;
}

// Reading stops while a reply is written: the next request waits its turn.
static void SetMask(int epollFd, Conn& c, bool writing) {
  // Epoll reports a hang-up or an error even with an empty mask, so Poll still learns of a broken
  // link during a reply.
  const std::uint32_t mask = (c.state == State::Reply ? 0u : std::uint32_t{EPOLLIN}) | (writing ? EPOLLOUT : 0u);
  // Saves a system call when nothing changes. It relies on c.mask matching what the kernel holds,
  // so the mask must not be altered elsewhere without updating it.
  if (mask == c.mask) return;
  epoll_event ev{};
  ev.events = mask;
  ev.data.u64 = c.key;
  epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev);
  c.mask = mask;
}

void WebSocketServerTransport::WantWrite(Conn& c, bool on) { SetMask(epollFd_, c, on); }

void WebSocketServerTransport::Accept(double now) {
  // Dropped connections stay in the map until the end of Poll but have no descriptor, so they do
  // not count. With a limit of 100, 100 entries and 2 dead ones, two more may come in.
  while (conns_.size() - dead_.size() < options_.maxConnections) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // EAGAIN, or out of descriptors: the backlog holds the rest
    }
    int one = 1;
    // Records are already gathered per Flush, so waiting in the kernel to merge small writes would
    // just add delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->key = nextKey_++;
    c->addr = AddressOf(a, len);
    c->headStart = now;
    // Must match the events registered below, or SetMask would take a needed change for one
    // already made.
    c->mask = EPOLLIN;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = c->key;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    conns_.emplace(c->key, std::move(c));
  }
  // Full: new connections wait in the kernel's backlog until a slot frees.
  if (conns_.size() - dead_.size() >= options_.maxConnections) Watch(false);
}

// Ends a connection at once, whatever its state. It frees the descriptors, the peer id and the
// place in the per-address count, but not the object, so references held by callers remain valid
// until Poll clears dead_. With tell set, a peer whose leaving has not been reported yet gets its
// Disconnected event.
void WebSocketServerTransport::Drop(Conn& c, bool tell) {
  if (c.dead) return;
  c.dead = true;
  // Must come before the close, while the descriptor still names this socket.
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  ::close(c.fd);
  c.fd = -1;
  if (c.fileFd >= 0) ::close(c.fileFd);
  c.fileFd = -1;
  if (c.id != 0) {
    peers_.erase(c.id);
    peerCount_.fetch_sub(1, std::memory_order_relaxed);
    if (c.counted) {
      auto it = perHost_.find(c.addr);
      if (it != perHost_.end() && --it->second == 0) perHost_.erase(it);
      c.counted = false;
    }
    if (tell && !c.silent) events_.push_back({TransportEvent::Kind::Disconnected, c.id, Channel::Reliable, {}});
    c.silent = true;
    Log(ServerLogLevel::Debug, "web: WebSocket of peer " + Named(c.id) + " closed");
  }
  // Reached once per connection thanks to the test at the top. Accept subtracts the length of this
  // list from the map's size, so a key listed twice would make the count wrong.
  dead_.push_back(c.key);
}

void WebSocketServerTransport::Poll(std::vector<TransportEvent>& out, int waitMs) {
  epoll_event evs[kMaxEpollEvents];
  // Negative waits become 0, since epoll_wait would take -1 as waiting without end.
  const int n = ::epoll_wait(epollFd_, evs, kMaxEpollEvents, std::max(waitMs, 0));
  const double now = Now();
  for (int i = 0; i < n; ++i) {
    const std::uint64_t key = evs[i].data.u64;
    if (key == kListenerKey) {
      Accept(now);
      continue;
    }
    auto it = conns_.find(key);
    // An earlier event in this batch may have dropped the connection. Keys are looked up and not
    // descriptors, because Accept may already have been given the same descriptor number for a new
    // client.
    if (it == conns_.end() || it->second->dead) continue;
    Conn& c = *it->second;
    // Writing comes first because it may finish a reply and change the state that the read branch
    // below looks at.
    if (evs[i].events & EPOLLOUT) OnWritable(c, now);
    if (c.dead) continue;
    if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      if (c.state == State::Reply) {
        // Not reading now: only a broken link is reported here.
        if (evs[i].events & (EPOLLHUP | EPOLLERR)) Drop(c, true);
      } else {
        OnReadable(c, now);
      }
    }
  }
  // Timers run from here and nowhere else, so they are as late as the caller's next Poll. Their
  // period keeps a busy loop from walking all connections on every pass.
  if (now >= nextTimers_) {
    nextTimers_ = now + kTimerPeriod;
    RunTimers(now);
  }
  // The one place where connections are destroyed. It comes after the event loop and the timers,
  // which both hold references into the map.
  for (std::uint64_t key : dead_) conns_.erase(key);
  dead_.clear();
  if (!watching_ && conns_.size() < options_.maxConnections) {
    Watch(true);
    // Clients may have queued up while the listener was unwatched; accepting here spares them a
    // wait for the next Poll.
    Accept(now);
  }
  // Swapping moves the events without copying when the caller's list is empty. Otherwise they go
  // behind what the caller already has, in order.
  if (out.empty()) {
    out.swap(events_);
  } else {
    for (auto& ev : events_) out.push_back(std::move(ev));
    events_.clear();
  }
}

// Takes what the socket holds, up to the budget, then hands it to the parser for the current
// state. While closing, the bytes are just counted and thrown away. The epoll set is
// level-triggered, so bytes left in the kernel are reported again.
void WebSocketServerTransport::OnReadable(Conn& c, double now) {
  std::size_t taken = 0;
  const bool discard = c.state == State::Closing || c.state == State::Lingering;
  while (taken < kReadBudget) {
    const ssize_t n = ::recv(c.fd, scratch_.data(), scratch_.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The other side closed (or the link broke): a player has left.
      Drop(c, true);
      return;
    }
    taken += static_cast<std::size_t>(n);
    if (discard) {
      c.lingered += static_cast<std::size_t>(n);
      if (c.lingered > kMaxLingerBytes) {
        Drop(c, true);
        return;
      }
      continue;
    }
    c.in.insert(c.in.end(), scratch_.data(), scratch_.data() + n);
    // A head is refused once it passes its bound; reading on is pointless.
    if (c.state == State::Head && c.in.size() > options_.maxRequestBytes) break;
    // A short read emptied the socket: no second call just to hear EAGAIN
    // (the epoll set reports anything that came since).
    if (static_cast<std::size_t>(n) < scratch_.size()) break;
  }
  if (discard || taken == 0) return;
  if (c.state == State::Head) ReadHead(c, now);
  else if (c.state == State::Socket) ReadFrames(c, now);
}

void WebSocketServerTransport::OnWritable(Conn& c, double now) { WriteOut(c, now); }

// Writes out until it is empty or the socket is full, refilling it from the file of the current
// reply. Once all has gone it moves the connection on: a reply ends in ReplyDone, a closing socket
// in Linger. That can start the next request or drop the connection, so callers must not assume
// the state they had before.
void WebSocketServerTransport::WriteOut(Conn& c, double now) {
  for (;;) {
    while (c.outAt < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL);
      if (n > 0) {
        c.outAt += static_cast<std::size_t>(n);
        c.lastProgress = now;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Poll calls back through OnWritable when there is room; outAt remembers where to resume.
        WantWrite(c, true);
        return;
      }
      Drop(c, true);
      return;
    }
    c.out.clear();
    c.outAt = 0;
    if (c.fileFd < 0 || c.fileLeft == 0) break;
    // The file goes out a chunk at a time, as the socket takes it.
    c.out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(c.fileLeft, kFileChunk)));
    // pread takes its offset from fileAt, so a short read is fine: the chunk is cut to what came
    // and the next round goes on from there.
    const ssize_t got = ::pread(c.fileFd, c.out.data(), c.out.size(), c.fileAt);
    if (got <= 0) {
      // The file shrank under us: the length promised cannot be kept.
      c.out.clear();
      Drop(c, false);
      return;
    }
    c.out.resize(static_cast<std::size_t>(got));
    c.fileAt += got;
    c.fileLeft -= static_cast<std::uint64_t>(got);
  }
  ShrinkIfLarge(c.out);
  // Closed before ReplyDone below, which may start a request waiting in c.in and store that
  // request's own file here.
  if (c.fileFd >= 0) {
    ::close(c.fileFd);
    c.fileFd = -1;
  }
  WantWrite(c, false);
  if (c.state == State::Reply) ReplyDone(c, now);
  else if (c.state == State::Closing) Linger(c, now);
}

// Either shuts the connection down or makes it ready for the next request. Bytes that arrived
// behind the last request raise no new epoll event, so they have to be parsed from here.
void WebSocketServerTransport::ReplyDone(Conn& c, double now) {
  if (!c.keepAlive) {
    Linger(c, now);
    return;
  }
  c.state = State::Head;
  c.idle = true;
  c.idleSince = now;
  c.scanned = 0;
  // WriteOut's own call ran while the state was still Reply, which masks reading. It takes this
  // second call, in state Head, to turn reading back on.
  WantWrite(c, false);
  // A request that came right behind the last one.
  if (!c.in.empty()) ReadHead(c, now);
}

// Sends the end of the stream but keeps reading, and restarts the time limit. Input buffers are
// released because nothing more from the other side will be parsed.
void WebSocketServerTransport::Linger(Conn& c, double now) {
  ::shutdown(c.fd, SHUT_WR);
  c.state = State::Lingering;
  c.lingerUntil = now + kLingerSeconds;
  c.in.clear();
  ShrinkIfLarge(c.in);
  c.partial.clear();
  ShrinkIfLarge(c.partial);
  // Turns reading back on after a reply, so that the other side's close is noticed and not just
  // timed out.
  WantWrite(c, false);
}

void WebSocketServerTransport::RunTimers(double now) {
  const double requestS = options_.requestTimeoutMs / 1000.0, keepAliveS = options_.keepAliveMs / 1000.0,
               pingS = options_.pingIntervalMs / 1000.0;
  // Drop only marks connections, so dropping or refusing one here does not disturb the walk over
  // the map.
  for (auto& [key, p] : conns_) {
    Conn& c = *p;
    if (c.dead) continue;
    switch (c.state) {
      case State::Head:
        // A kept-alive connection has its own limit until its next request begins; from the first
        // byte of that request the request limit applies.
        if (c.idle) {
          if (now - c.idleSince >= keepAliveS) Drop(c, false);
        } else if (now - c.headStart >= requestS) {
          if (c.in.empty()) {
            // Nothing at all: a browser's unused spare, or a slot held open.
            Count(&WebCounters::httpRefused);
            Log(ServerLogLevel::Info,
                "web: closed a connection from " + c.addr + " that sent no whole request within " +
                    std::to_string(options_.requestTimeoutMs) + " ms",
                true);
            Drop(c, false);
          } else {
            Refuse(c, 408, "a request from " + c.addr,
                   "no whole request head within " + std::to_string(options_.requestTimeoutMs) + " ms", now);
          }
        }
        break;
      case State::Reply:
        if (now - c.lastProgress >= requestS) {
          Log(ServerLogLevel::Info,
              "web: closed a connection from " + c.addr + " that did not read its reply within " +
                  std::to_string(options_.requestTimeoutMs) + " ms",
              true);
          Drop(c, false);
        }
        break;
      case State::Socket:
        // Pings go to quiet peers, one per interval. With a 10 second interval and a peer last
        // heard at 0, pings leave at 10, 20 and 30, and at 40 the connection is closed.
        if (now - c.lastHeard < pingS || now - c.lastPing < pingS) break;
        if (c.pings >= kMaxUnansweredPings) {
          CloseSocket(c, kCloseGoingAway, "no answer to " + std::to_string(kMaxUnansweredPings) + " pings", now);
          break;
        }
        c.pings++;
        c.lastPing = now;
        {
          const auto ping = ControlFrame(kOpPing, {});
          c.out.insert(c.out.end(), ping.begin(), ping.end());
        }
        WriteOut(c, now);
        break;
      case State::Closing:
      case State::Lingering:
        // Bounds both states: a peer that does not take its close frame, and one that does not
        // close its own side.
        if (now >= c.lingerUntil) Drop(c, true);
        break;
    }
  }
}

// ------------------------------------------------------------ HTTP

namespace {
// "METHOD 'path' from ADDR", or what can be said of a head that never
// parsed.
std::string Describe(const HttpHead& head, const std::string& addr) {
  // An empty method means that not even the request line could be parsed.
  if (head.method.empty()) return "a request from " + addr;
  return head.method + " '" + head.path.substr(0, 200) + "' from " + addr;
}

// The request line of a head that did not end in time or in bounds.
HttpHead FirstLineOf(const std::vector<std::uint8_t>& in, std::size_t max) {
  HttpHead head;
  const std::string_view s(reinterpret_cast<const char*>(in.data()), std::min(in.size(), max));
  const std::size_t end = s.find("\r\n");
  if (end == std::string_view::npos) return head;
  std::string line(s.substr(0, end));
  line += "\r\n\r\n";
  std::string why;
  ParseHttpHead(line, 0, head, why);
  return head;
}
}  // namespace

// Looks for the blank line that ends a request head and answers the request once it is there.
// Otherwise the bytes stay in c.in until more come, the timer runs out or the size bound is
// passed.
void WebSocketServerTransport::ReadHead(Conn& c, double now) {
  if (c.in.empty()) return;
  if (c.idle) {
    c.idle = false;
    c.headStart = now;
  }
  const std::string_view s(reinterpret_cast<const char*>(c.in.data()), c.in.size());
  // Resumes three bytes back, as the four-byte end mark may be split between two reads. With 100
  // bytes searched before, the search starts at 97.
  const std::size_t end = s.find("\r\n\r\n", c.scanned >= 3 ? c.scanned - 3 : 0);
  // The bound includes the end mark: with a limit of 8192, a mark at 8188 is accepted and one at
  // 8189 is refused, even though the head is complete.
  if (end == std::string_view::npos || end + 4 > options_.maxRequestBytes) {
    c.scanned = c.in.size();
    if (c.in.size() > options_.maxRequestBytes || end != std::string_view::npos)
      Refuse(c, 431, Describe(FirstLineOf(c.in, options_.maxRequestBytes), c.addr),
             "request head over " + std::to_string(options_.maxRequestBytes) + " bytes", now);
    return;
  }
  HttpHead head;
  std::string why;
  const int status = ParseHttpHead(s.substr(0, end + 4), options_.maxHeaders, head, why);
  // Must happen before the reply: a finished reply may call ReadHead again, which has to find the
  // next request and not this one. From here on s points at bytes that have moved, so only head
  // may be used.
  c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(end + 4));
  c.scanned = 0;
  c.fresh = false;
  if (status != 0) {
    Refuse(c, status, Describe(head, c.addr), why, now);
    return;
  }
  Answer(c, head, now);
}

// Sorts a parsed request into a WebSocket handshake, a file or a refusal. HTTP/1.1 connections
// persist unless they ask to close; older ones close unless they ask to be kept.
void WebSocketServerTransport::Answer(Conn& c, const HttpHead& head, double now) {
  c.keepAlive = head.minorVersion == 1 ? !HasTokenNoCase(head.Header("Connection"), "close")
                                       : HasTokenNoCase(head.Header("Connection"), "keep-alive");
  // Tested before the method, so a faulty handshake gets the more exact refusal that Upgrade
  // gives.
  if (HasTokenNoCase(head.Header("Upgrade"), "websocket")) {
    Upgrade(c, head, now);
    return;
  }
  if (head.method != "GET" && head.method != "HEAD") {
    Refuse(c, 405, Describe(head, c.addr), "method " + head.method + " not allowed", now);
    return;
  }
  // No request here has a body; one would be read as the next request.
  const std::string_view length = head.Header("Content-Length");
  if (head.Has("Transfer-Encoding") || (head.Has("Content-Length") && length != "0")) {
    Refuse(c, 400, Describe(head, c.addr), "a request body is not accepted", now);
    return;
  }
  ServeFile(c, head, now);
}

// Queues the reply head and lets WriteOut fetch the file in chunks behind it. The file is opened
// before a status line is written, so a failure to open can still become a 404.
void WebSocketServerTransport::ServeFile(Conn& c, const HttpHead& head, double now) {
  const WebFile f = ResolveWebFile(root_, head.path, AcceptsGzip(head.Header("Accept-Encoding")));
  if (f.status != 200) {
    Refuse(c, f.status, Describe(head, c.addr), f.reason, now);
    return;
  }
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Refuse(c, 404, Describe(head, c.addr), "cannot open the file", now);
    return;
  }
  // Built from size and mtime, with a mark for the compressed form: a 1200-byte file with mtime 5
  // has the tag "1200-5", or "1200-5-gz" when served compressed. Without the mark a cache could
  // confuse two forms that share both numbers.
  const std::string etag = "\"" + std::to_string(f.size) + "-" + std::to_string(f.mtime) + (f.gzip ? "-gz\"" : "\"");
  // The header must equal the whole tag; a list of tags or a weak one gets the full file.
  const bool notModified = head.Has("If-None-Match") && head.Header("If-None-Match") == etag;
  std::string h = notModified ? "HTTP/1.1 304 Not Modified\r\n" : "HTTP/1.1 200 OK\r\n";
  h += "Content-Type: " + f.mime + "\r\n";
  // Revalidated on every load, so a new build is picked up at once.
  h += "Cache-Control: no-cache\r\nETag: " + etag + "\r\nVary: Accept-Encoding\r\nX-Content-Type-Options: nosniff\r\n";
  if (f.gzip) h += "Content-Encoding: gzip\r\n";
  if (!notModified) h += "Content-Length: " + std::to_string(f.size) + "\r\n";
  h += c.keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  c.out.insert(c.out.end(), h.begin(), h.end());
  // HEAD gets the same headers as GET, length included, but no bytes. Without a stored descriptor
  // WriteOut finishes as soon as the headers have gone.
  if (head.method == "GET" && !notModified && f.size > 0) {
    c.fileFd = fd;
    c.fileAt = 0;
    c.fileLeft = f.size;
  } else {
    ::close(fd);
  }
  Count(&WebCounters::filesServed);
  c.state = State::Reply;
  c.lastProgress = now;
  // Called after the state became Reply, so it stops reading: a following request stays in the
  // kernel until this reply is done.
  WantWrite(c, false);
  WriteOut(c, now);
}

// Answers with a short text and then closes, even if the client asked to be kept. The connection
// must still be speaking HTTP, since whatever was in out is replaced. The call may finish the
// reply at once, so callers return straight after it.
void WebSocketServerTransport::Refuse(Conn& c, int status, const std::string& what, const std::string& reason,
                                      double now) {
  Count(&WebCounters::httpRefused);
  Log(status == 404 ? ServerLogLevel::Info : ServerLogLevel::Warn,
      "web: refused " + std::to_string(status) + " " + what + ": " + reason, true);
  const std::string body = reason + "\n";
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n";
  // Tells the client which protocol version to try instead, as the handshake standard asks.
  if (status == 426) r += "Sec-WebSocket-Version: 13\r\n";
  r += "Connection: close\r\n\r\n" + body;
  c.out.assign(r.begin(), r.end());
  c.outAt = 0;
  if (c.fileFd >= 0) ::close(c.fileFd);
  c.fileFd = -1;
  c.keepAlive = false;
  c.state = State::Reply;
  c.lastProgress = now;
  WantWrite(c, false);
  WriteOut(c, now);
}

// ------------------------------------------------------------ WebSocket

void WebSocketServerTransport::Upgrade(Conn& c, const HttpHead& head, double now) {
  const std::string what = Describe(head, c.addr);
  if (head.path != kWebSocketPath) {
    Refuse(c, 404, what, std::string("no WebSocket here; it is at ") + kWebSocketPath, now);
    return;
  }
  if (head.method != "GET") {
    Refuse(c, 405, what, "method " + head.method + " not allowed", now);
    return;
  }
  if (!HasTokenNoCase(head.Header("Connection"), "upgrade")) {
    Refuse(c, 400, what, "a WebSocket handshake without 'Connection: Upgrade'", now);
    return;
  }
  if (head.Header("Sec-WebSocket-Version") != "13") {
    Refuse(c, 426, what, "WebSocket version '" + std::string(head.Header("Sec-WebSocket-Version").substr(0, 20)) +
                             "', not 13",
           now);
    return;
  }
  const std::string_view key = head.Header("Sec-WebSocket-Key");
  if (!ValidWebSocketKey(key)) {
    Refuse(c, 400, what, "a WebSocket handshake without a valid Sec-WebSocket-Key", now);
    return;
  }
  // An empty list turns the check off. Otherwise the whole origin must match an entry, ignoring
  // case.
  if (!options_.allowedOrigins.empty()) {
    const std::string_view origin = head.Header("Origin");
    bool ok = false;
    for (auto& o : options_.allowedOrigins) ok = ok || EqualsNoCase(o, origin);
    if (!ok) {
      Refuse(c, 403, what, "origin '" + std::string(origin.substr(0, 200)) + "' is not allowed", now);
      return;
    }
  }
  if (head.Has("Transfer-Encoding") || (head.Has("Content-Length") && head.Header("Content-Length") != "0")) {
    Refuse(c, 400, what, "a request body is not accepted", now);
    return;
  }
  // Connections that are closing still count here, as their place is given back in Drop. A limit
  // of 0 or less means no limit.
  auto host = perHost_.find(c.addr);
  if (options_.maxPeersPerHost > 0 && host != perHost_.end() && host->second >= options_.maxPeersPerHost) {
    // Such a refusal shows up in two counters, because Refuse also adds to httpRefused.
    Count(&WebCounters::socketsRefused);
    Refuse(c, 503, what, "more than " + std::to_string(options_.maxPeersPerHost) + " players from one address", now);
    return;
  }
  // Searches upward from the next id and wraps to 1: after 16777215 comes 16777216, which is 2^24
  // and so turns into 1. Id 0 is skipped because Drop reads it as not being a peer.
  PeerId id = nextId_;
  // Ids stay below 2^24 (MultiTransport keeps the top byte) and are not
  // reused while their peer is here.
  while (id == 0 || id >= (1u << 24) || peers_.count(id)) id = id >= (1u << 24) ? 1 : id + 1;
  nextId_ = id + 1;
  c.id = id;
  peers_[id] = &c;
  perHost_[c.addr]++;
  c.counted = true;
  peerCount_.fetch_add(1, std::memory_order_relaxed);
  Count(&WebCounters::socketsOpened);
  // Set before WriteOut, which would otherwise leave the connection in its HTTP state after the
  // handshake reply.
  c.state = State::Socket;
  c.lastHeard = now;
  c.pending.reserve(kFrameHeaderRoom + 1024);
  const std::string r = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " + WebSocketAcceptKey(key) + "\r\n\r\n";
  c.out.insert(c.out.end(), r.begin(), r.end());
  // Queued before the write, which may drop the connection; the caller then still sees Connected
  // ahead of Disconnected.
  events_.push_back({TransportEvent::Kind::Connected, id, Channel::Reliable, {}});
  Log(ServerLogLevel::Info, "web: WebSocket player from " + c.addr + " is peer " + Named(id));
  WriteOut(c, now);
  // Frames that came right behind the handshake.
  if (!c.dead && !c.in.empty()) ReadFrames(c, now);
}

// Closes a peer from this side for a reason. The caller hears of it now and not when the link
// finally ends, and silent keeps Drop from reporting it twice. Messages already in out still go
// first, but records waiting in pending are discarded.
void WebSocketServerTransport::CloseSocket(Conn& c, std::uint16_t code, const std::string& reason, double now) {
  Log(ServerLogLevel::Warn, "web: closing peer " + Named(c.id) + " from " + c.addr + ": " + reason);
  if (!c.silent) events_.push_back({TransportEvent::Kind::Disconnected, c.id, Channel::Reliable, {}});
  c.silent = true;
  const auto f = ControlFrame(kOpClose, ClosePayload(code, reason));
  c.out.insert(c.out.end(), f.begin(), f.end());
  c.pending.clear();
  // Must precede WriteOut, which goes on to Linger only from this state. It also makes Send ignore
  // the peer from now on.
  c.state = State::Closing;
  c.lingerUntil = now + kLingerSeconds;
  c.in.clear();
  WriteOut(c, now);
}

// Parses the whole frames in c.in and leaves an incomplete one for the next read. Data frames are
// joined in partial, and a finished message becomes one event per record. Closing empties c.in and
// partial, so each path that closes has to return without using at or the payload pointers again.
void WebSocketServerTransport::ReadFrames(Conn& c, double now) {
  std::size_t at = 0;
  auto bad = [&](std::uint16_t code, const std::string& why, std::uint64_t WebCounters::*counter) {
    // Only counts and closes; the return at each call is what leaves the loop.
    Count(counter);
    CloseSocket(c, code, why, now);
  };
  while (c.state == State::Socket) {
    const std::size_t avail = c.in.size() - at;
    if (avail < 2) break;
    const std::uint8_t b0 = c.in[at], b1 = c.in[at + 1];
    const bool fin = (b0 & 0x80) != 0;
    const int opcode = b0 & 0x0f;
    const std::uint8_t len7 = b1 & 0x7f;
    // These bits belong to extensions, and the handshake reply agrees to none.
    if (b0 & 0x70) return bad(kCloseProtocol, "reserved frame bits set", &WebCounters::badMessages);
    // The protocol requires clients to mask their frames.
    if (!(b1 & 0x80)) return bad(kCloseProtocol, "an unmasked frame", &WebCounters::badMessages);
    switch (opcode) {
      case kOpClose:
      case kOpPing:
      case kOpPong:
        if (!fin || len7 > 125) return bad(kCloseProtocol, "a fragmented or long control frame", &WebCounters::badMessages);
        break;
      case kOpText:
        return bad(kCloseUnsupported, "a text message (only binary ones carry records)", &WebCounters::badMessages);
      case kOpBinary:
        // Control frames may come between the fragments of a message, but a second data message
        // may not start until the first has ended.
        if (c.inMessage) return bad(kCloseProtocol, "a new message inside a fragmented one", &WebCounters::badMessages);
        break;
      case kOpContinuation:
        if (!c.inMessage) return bad(kCloseProtocol, "a stray continuation", &WebCounters::badMessages);
        break;
      default:
        return bad(kCloseProtocol, "unknown opcode " + std::to_string(opcode), &WebCounters::badMessages);
    }
    // Values up to 125 are the length itself; 126 and 127 announce a 2 or 8 byte length. A
    // 300-byte payload has 126 followed by 0x01, 0x2c, which gives a head of 2 + 2 + 4 = 8 bytes
    // with the mask.
    const std::size_t lenBytes = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    const std::size_t headLen = 2 + lenBytes + 4;
    if (avail < headLen) break;
    std::uint64_t len = len7;
    if (lenBytes) {
      len = 0;
      for (std::size_t i = 0; i < lenBytes; ++i) len = len << 8 | c.in[at + 2 + i];
    }
    // Refused from the header alone: the payload is never buffered.
    if (opcode < 8 && len > kMaxWebSocketMessageBytes - c.partial.size())
      return bad(kCloseTooBig, "a message over " + std::to_string(kMaxWebSocketMessageBytes) + " bytes",
                 &WebCounters::oversizedMessages);
    // The subtraction cannot wrap, as avail was checked against headLen above. Since at has not
    // moved yet, an incomplete frame is parsed again from its first byte when more arrives.
    if (avail - headLen < len) break;
    const std::uint8_t* mask = c.in.data() + at + headLen - 4;
    const std::uint8_t* payload = c.in.data() + at + headLen;
    const std::size_t n = static_cast<std::size_t>(len);
    at += headLen + n;
    // Counted for whole frames of every accepted kind, so a busy player is not pinged.
    c.lastHeard = now;
    c.pings = 0;
    if (opcode >= 8) {
      std::string body(n, '\0');
      for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
      if (opcode == kOpPing) {
        const auto pong = ControlFrame(kOpPong, body);
        c.out.insert(c.out.end(), pong.begin(), pong.end());
        WriteOut(c, now);
        // WriteOut may have dropped the connection, and Drop leaves the state at Socket, so the
        // loop condition would not notice.
        if (c.dead) return;
      } else if (opcode == kOpClose) {
        // Answered with its code; the player has left.
        if (!c.silent) events_.push_back({TransportEvent::Kind::Disconnected, c.id, Channel::Reliable, {}});
        c.silent = true;
        // Echoes just the two code bytes and not the reason. A close without a payload is answered
        // without one.
        const auto f = ControlFrame(kOpClose, body.substr(0, std::min<std::size_t>(body.size(), 2)));
        c.out.insert(c.out.end(), f.begin(), f.end());
        c.pending.clear();
        c.state = State::Closing;
        c.lingerUntil = now + kLingerSeconds;
        c.in.clear();
        WriteOut(c, now);
        return;
      }
      continue;
    }
    const std::size_t base = c.partial.size();
    c.partial.resize(base + n);
    // The four mask bytes repeat over the payload and start afresh with each frame, so the index
    // counts from this fragment and not from base.
    for (std::size_t i = 0; i < n; ++i) c.partial[base + i] = payload[i] ^ mask[i & 3];
    c.inMessage = !fin;
    if (!fin) continue;
    std::vector<WebSocketRecord> records;
    if (!ReadWebSocketRecords(c.partial, records))
      return bad(kCloseProtocol, "a malformed message of " + std::to_string(c.partial.size()) + " bytes",
                 &WebCounters::badMessages);
    // One message counts here as one datagram for Stats, however many fragments carried it; the
    // records inside count as packets.
    messagesReceived_++;
    messageBytesReceived_ += c.partial.size();
    for (auto& r : records) {
      packetsReceived_++;
      bytesReceived_ += r.payload.size();
      // The payload is copied, so the event outlives the clearing of partial below.
      events_.push_back({TransportEvent::Kind::Received, c.id, r.channel,
                         std::vector<std::uint8_t>(r.payload.begin(), r.payload.end())});
    }
    c.partial.clear();
    ShrinkIfLarge(c.partial);
  }
  // Used bytes are removed once for the whole batch, which avoids moving the rest after each
  // frame. If the state has changed, c.in was cleared and at no longer applies to it.
  if (c.state == State::Socket) {
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
    ShrinkIfLarge(c.in);
  }
}

// ------------------------------------------------------------ the caller's side

void WebSocketServerTransport::Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) {
  if (data.size() > kMaxPacketBytes) return;
  auto it = peers_.find(peer);
  if (it == peers_.end() || it->second->state != State::Socket) return;
  Conn& c = *it->second;
  if (c.pending.empty()) {
    // An empty pending means the peer is not in dirty_ yet. The header room added next makes the
    // buffer non-empty, so a peer is listed once per round.
    dirty_.push_back(peer);
    c.pending.resize(kFrameHeaderRoom);
  } else if (c.pending.size() - kFrameHeaderRoom + kWebSocketRecordHeader + data.size() > kMaxWebSocketMessageBytes) {
    // A full message: queued now, written with the rest at Flush.
    std::uint8_t head[kMaxWebSocketHeader];
    const std::size_t n = c.pending.size() - kFrameHeaderRoom;
    const std::size_t h = WriteWebSocketHeader(head, kOpBinary, true, n);
    c.out.insert(c.out.end(), head, head + h);
    c.out.insert(c.out.end(), c.pending.begin() + kFrameHeaderRoom, c.pending.end());
    messagesSent_++;
    messageBytesSent_ += n;
    // Cut back to the header room and not to nothing, or the next Send would list the peer in
    // dirty_ a second time.
    c.pending.resize(kFrameHeaderRoom);
  }
  AppendWebSocketRecord(c.pending, channel, data);
  packetsSent_++;
  bytesSent_ += data.size();
}

// Frames and writes what Send gathered, one message per peer. Events raised here, such as a lost
// peer, reach the caller with the next Poll.
void WebSocketServerTransport::Flush() {
  if (dirty_.empty()) return;
  double now = 0;
  for (PeerId id : dirty_) {
    auto it = peers_.find(id);
    if (it == peers_.end()) continue;
    Conn& c = *it->second;
    // The peer may have begun to close since Send; its records are then dropped, as nothing may
    // follow a close frame.
    if (c.pending.size() <= kFrameHeaderRoom || c.state != State::Socket) {
      c.pending.clear();
      continue;
    }
    // The header goes into the room before the payload, so the whole frame
    // leaves in one send, straight from where it was built.
    const std::size_t n = c.pending.size() - kFrameHeaderRoom;
    std::uint8_t head[kMaxWebSocketHeader];
    const std::size_t h = WriteWebSocketHeader(head, kOpBinary, true, n);
    // The header is placed right up against the payload. For 1000 bytes it takes 4 bytes, so it
    // starts at 6 and ends where the payload begins at 10; a header longer than the room would not
    // fit.
    const std::size_t from = kFrameHeaderRoom - h;
    std::memcpy(c.pending.data() + from, head, h);
    messagesSent_++;
    messageBytesSent_ += n;
    // Writing directly is allowed only while nothing waits in out; otherwise this message would
    // overtake older ones.
    if (c.Unsent() == 0) {
      const ssize_t r = ::send(c.fd, c.pending.data() + from, c.pending.size() - from, MSG_NOSIGNAL);
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        c.pending.clear();
        Drop(c, true);
        continue;
      }
      const std::size_t sent = r > 0 ? static_cast<std::size_t>(r) : 0;
      // What the socket did not take, perhaps the middle of a frame, has to go next on the stream,
      // so it is moved to out and waits for the socket.
      if (from + sent < c.pending.size()) {
        c.out.insert(c.out.end(), c.pending.begin() + static_cast<std::ptrdiff_t>(from + sent), c.pending.end());
        WantWrite(c, true);
      }
      c.pending.clear();
    } else {
      // Behind already (or a full message queued by Send): after the rest.
      c.out.insert(c.out.end(), c.pending.begin() + static_cast<std::ptrdiff_t>(from), c.pending.end());
      c.pending.clear();
      if (now == 0) now = Now();
      WriteOut(c, now);
      if (c.dead) continue;
    }
    ShrinkIfLarge(c.pending);
    // Checked after the write attempt, so a peer is judged by what its socket would not take. This
    // bounds the memory one slow reader can hold.
    if (c.Unsent() > kMaxUnsentBytes) {
      Count(&WebCounters::slowReaders);
      Log(ServerLogLevel::Warn, "web: closing peer " + Named(c.id) + " from " + c.addr + ": not reading (over " +
                                    std::to_string(kMaxUnsentBytes) + " bytes unsent)");
      events_.push_back({TransportEvent::Kind::Disconnected, c.id, Channel::Reliable, {}});
      // The event was queued just above, so Drop must not add another when the link ends.
      c.silent = true;
      // Its socket is full: no close frame would get through; the end of
      // the stream says it.
      c.out.clear();
      c.outAt = 0;
      ShrinkIfLarge(c.out);
      if (now == 0) now = Now();
      Linger(c, now);
    }
  }
  dirty_.clear();
}

// Closes a peer at the caller's request, so no Disconnected event follows. The peer stays known
// until its connection is dropped, which keeps its id from being given out again too early.
void WebSocketServerTransport::Disconnect(PeerId peer) {
  auto it = peers_.find(peer);
  if (it == peers_.end() || it->second->state != State::Socket) return;
  Conn& c = *it->second;
  // What was sent before the close still goes first.
  if (c.pending.size() > kFrameHeaderRoom) {
    const std::size_t n = c.pending.size() - kFrameHeaderRoom;
    std::uint8_t head[kMaxWebSocketHeader];
    const std::size_t h = WriteWebSocketHeader(head, kOpBinary, true, n);
    c.out.insert(c.out.end(), head, head + h);
    c.out.insert(c.out.end(), c.pending.begin() + kFrameHeaderRoom, c.pending.end());
    messagesSent_++;
    messageBytesSent_ += n;
  }
  // The peer may still be in dirty_; Flush finds its state changed and passes over it.
  c.pending.clear();
  c.silent = true;
  const double now = Now();
  const auto f = ControlFrame(kOpClose, ClosePayload(kCloseNormal, ""));
  c.out.insert(c.out.end(), f.begin(), f.end());
  // Set before WriteOut, which may send everything at once and then goes straight on to Linger.
  c.state = State::Closing;
  c.lingerUntil = now + kLingerSeconds;
  c.in.clear();
  WriteOut(c, now);
}

// Packets are records, and datagrams are the WebSocket messages that carry them. Datagram bytes
// include the record headers but not frame headers, control frames or HTTP traffic.
TransportStats WebSocketServerTransport::Stats() const {
  TransportStats st;
  st.packetsSent = packetsSent_;
  st.bytesSent = bytesSent_;
  st.packetsReceived = packetsReceived_;
  st.bytesReceived = bytesReceived_;
  st.datagramsSent = messagesSent_;
  st.datagramBytesSent = messageBytesSent_;
  st.datagramsReceived = messagesReceived_;
  st.datagramBytesReceived = messageBytesReceived_;
  return st;
}

}  // namespace qm
