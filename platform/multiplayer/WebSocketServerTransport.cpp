#include "platform/multiplayer/WebSocketServerTransport.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/multiplayer/WebSocketFrame.h"
#include "platform/multiplayer/WebStaticFiles.h"

namespace qm {

namespace {

// Close codes (RFC 6455, 7.4.1).
constexpr std::uint16_t kCloseNormal = 1000;
constexpr std::uint16_t kCloseProtocol = 1002;
constexpr std::uint16_t kCloseUnsupported = 1003;
constexpr std::uint16_t kClosePolicy = 1008;
constexpr std::uint16_t kCloseTooBig = 1009;
// Refusals logged per second at most; a flood of bad requests must not
// become a flood of log lines.
constexpr int kRefusalLinesPerSecond = 20;
// Civetweb's buffer for a request head; what passes the options' smaller
// limit is refused by OnBeginRequest with a clear answer.
constexpr std::size_t kHeadBuffer = 64 * 1024;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool ContainsTokenNoCase(std::string_view list, std::string_view token) {
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(at, end - at);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (EqualsNoCase(item, token)) return true;
    at = end + 1;
  }
  return false;
}

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The reason a handler of ours gave for an error reply, for the error
// callback that logs every error reply in one place.
thread_local std::string tRefusal;

}  // namespace

namespace {
// A whole server-to-client binary frame (unmasked), ready to write: the
// header sits right before the payload, from `from` on.
struct Frame {
  std::vector<std::uint8_t> bytes;
  std::size_t from = 0;
  std::size_t Size() const { return bytes.size() - from; }
};

// Room kept at the front of every message for its frame header.
constexpr std::size_t kFrameHeaderRoom = 10;

// Writes the header into the room before the payload.
Frame Seal(std::vector<std::uint8_t> message) {
  const std::size_t n = message.size() - kFrameHeaderRoom;
  std::uint8_t head[kMaxWebSocketHeader];
  const std::size_t h = WriteWebSocketHeader(head, MG_WEBSOCKET_OPCODE_BINARY, true, n);
  Frame f;
  f.from = kFrameHeaderRoom - h;
  std::copy(head, head + h, message.begin() + static_cast<std::ptrdiff_t>(f.from));
  f.bytes = std::move(message);
  return f;
}
}  // namespace

struct WebSocketServerTransport::Conn {
  mg_connection* mc = nullptr;  // valid until the close handler returns
  PeerId id = 0;
  std::string addr;
  bool counted = false;  // holds a place in the per-address count

  std::mutex m;
  std::condition_variable cv;
  std::deque<Frame> out;
  std::size_t outBytes = 0;
  bool closeWanted = false, closeSent = false, gone = false;
  // The caller asked for the close (or was told already): no event.
  bool silent = false;
  std::uint16_t closeCode = kCloseNormal;
  std::string closeReason;
  std::thread writer;

  // Reader thread only.
  std::vector<std::uint8_t> partial;
  bool inMessage = false;
  bool refusing = false;
};

struct WebSocketServerTransport::Shared {
  WebServerOptions options;
  std::string root;  // real path, or empty
  int wakeFd = -1;

  std::mutex m;
  std::vector<TransportEvent> events;
  std::vector<std::pair<ServerLogLevel, std::string>> logs;
  std::unordered_map<PeerId, std::shared_ptr<Conn>> conns;
  std::unordered_map<std::string, std::size_t> perHost;
  std::size_t sockets = 0;
  PeerId nextId = 1;
  WebCounters counters;
  double logWindow = 0;
  int logsThisWindow = 0, logsSuppressed = 0;

  std::atomic<std::uint64_t> packetsReceived{0}, bytesReceived{0}, messagesReceived{0}, messageBytesReceived{0};

  std::string Named(PeerId id) const { return std::to_string(options.logPeerBase | id); }

  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
  }
  // Both under m.
  void PostLocked(TransportEvent ev) {
    const bool first = events.empty() && logs.empty();
    events.push_back(std::move(ev));
    if (first) Wake();
  }
  // Refusals (`limited`) are held to kRefusalLinesPerSecond.
  void LogLocked(ServerLogLevel level, std::string text, bool limited = false) {
    if (limited || level == ServerLogLevel::Warn) {
      const double now = Now();
      if (now - logWindow >= 1.0) {
        logWindow = now;
        logsThisWindow = 0;
        if (logsSuppressed > 0) {
          logs.emplace_back(ServerLogLevel::Warn,
                            "web: " + std::to_string(logsSuppressed) + " more refusals in the last second, not logged");
          logsSuppressed = 0;
        }
      }
      if (++logsThisWindow > kRefusalLinesPerSecond) {
        logsSuppressed++;
        return;
      }
    }
    const bool first = events.empty() && logs.empty();
    logs.emplace_back(level, std::move(text));
    if (first) Wake();
  }
  void Log(ServerLogLevel level, std::string text) {
    std::lock_guard l(m);
    LogLocked(level, std::move(text));
  }
};

namespace {

using Shared = WebSocketServerTransport::Shared;
using Conn = WebSocketServerTransport::Conn;

Shared& SharedOf(const mg_connection* mc) {
  return *static_cast<Shared*>(mg_get_request_info(mc)->user_data);
}

std::string Describe(const mg_connection* mc) {
  const mg_request_info* ri = mg_get_request_info(mc);
  const char* uri = ri->local_uri_raw ? ri->local_uri_raw : ri->request_uri;
  if (!ri->request_method || !uri) return std::string("a request from ") + ri->remote_addr;
  std::string s = ri->request_method;
  s += " '";
  s += std::string(uri).substr(0, 200);
  s += "' from ";
  s += ri->remote_addr;
  return s;
}

// Civetweb's per-connection slot, from its first byte to its close.
struct ConnData {
  double since = Now();
  bool requested = false;  // a whole request head arrived
  std::shared_ptr<Conn> ws;
};

ConnData* DataOf(const mg_connection* mc) { return static_cast<ConnData*>(mg_get_user_connection_data(mc)); }

int OnInitConnection(const mg_connection*, void** data) {
  *data = new ConnData();
  return 0;
}

// A connection that never sent a whole request head was cut by the request
// timeout (or was a browser's unused spare).
void OnConnectionClosed(const mg_connection* mc) {
  ConnData* d = DataOf(mc);
  if (!d) return;
  const bool requested = d->requested;
  delete d;
  mg_set_user_connection_data(mc, nullptr);
  if (requested) return;
  const mg_request_info* ri = mg_get_request_info(mc);
  if (!ri || !ri->user_data) return;
  auto& s = *static_cast<Shared*>(ri->user_data);
  std::lock_guard l(s.m);
  s.counters.httpRefused++;
  s.LogLocked(ServerLogLevel::Info, std::string("web: closed a connection from ") + ri->remote_addr +
                                        " that sent no whole request within " +
                                        std::to_string(s.options.requestTimeoutMs) + " ms",
              true);
}

bool IsUpgrade(const mg_connection* mc) {
  const char* up = mg_get_header(mc, "Upgrade");
  return up && ContainsTokenNoCase(up, "websocket");
}

const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// A whole error reply of our own. Civetweb's leaves out the status line
// when the request asked for a WebSocket.
void Reply(mg_connection* mc, int status, const std::string& text) {
  mg_printf(mc, "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n%s"
                "Connection: close\r\n\r\n%s\n",
            status, StatusText(status), text.size() + 1, status == 426 ? "Sec-WebSocket-Version: 13\r\n" : "",
            text.c_str());
}

int Refuse(mg_connection* mc, int status, const std::string& reason) {
  tRefusal = reason;
  mg_send_http_error(mc, status, "%s\n", reason.c_str());
  return status;
}

// Before civetweb looks at the request: the checks that answer with a
// status of their own.
int OnBeginRequest(mg_connection* mc) {
  Shared& s = SharedOf(mc);
  const mg_request_info* ri = mg_get_request_info(mc);
  if (ConnData* d = DataOf(mc)) d->requested = true;
  if (static_cast<std::size_t>(ri->num_headers) > s.options.maxHeaders) {
    Refuse(mc, 431, "more than " + std::to_string(s.options.maxHeaders) + " headers");
    return 1;
  }
  // Civetweb's buffer is larger (kHeadBuffer), so a head between the two
  // sizes gets this answer rather than its "malformed".
  std::size_t head = std::strlen(ri->request_method) + (ri->request_uri ? std::strlen(ri->request_uri) : 0) + 16;
  for (int i = 0; i < ri->num_headers; ++i)
    head += std::strlen(ri->http_headers[i].name) + std::strlen(ri->http_headers[i].value) + 4;
  if (head > s.options.maxRequestBytes) {
    Refuse(mc, 431, "request head over " + std::to_string(s.options.maxRequestBytes) + " bytes");
    return 1;
  }
  if (!IsUpgrade(mc)) return 0;
  if (!ri->local_uri_raw || std::string_view(ri->local_uri_raw) != kWebSocketPath) {
    Refuse(mc, 404, std::string("no WebSocket here; it is at ") + kWebSocketPath);
    return 1;
  }
  const char* origin = mg_get_header(mc, "Origin");
  if (!s.options.allowedOrigins.empty()) {
    bool ok = false;
    for (auto& o : s.options.allowedOrigins) ok = ok || (origin && EqualsNoCase(o, origin));
    if (!ok) {
      Refuse(mc, 403, std::string("origin '") + (origin ? origin : "") + "' is not allowed");
      return 1;
    }
  }
  bool crowded = false;
  {
    std::lock_guard l(s.m);
    auto host = s.perHost.find(ri->remote_addr);
    crowded = s.options.maxPeersPerHost > 0 && host != s.perHost.end() && host->second >= s.options.maxPeersPerHost;
    if (crowded) s.counters.socketsRefused++;
  }
  if (crowded) {
    Refuse(mc, 503, "more than " + std::to_string(s.options.maxPeersPerHost) + " players from one address");
    return 1;
  }
  return 0;
}

// Every error reply passes here, ours and civetweb's own (a request head
// too large or malformed, an unknown method).
int OnHttpError(mg_connection* mc, int status, const char* msg) {
  Shared& s = SharedOf(mc);
  ConnData* d = DataOf(mc);
  // Civetweb says "malformed" of a head that stopped coming too.
  const bool timedOut = d && !d->requested && tRefusal.empty() && status == 400 &&
                        (Now() - d->since) * 1000 >= s.options.requestTimeoutMs - 50;
  if (d) d->requested = true;
  std::string reason = tRefusal.empty() ? std::string(msg ? msg : "") : tRefusal;
  tRefusal.clear();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (timedOut) {
    status = 408;
    reason = "no whole request head within " + std::to_string(s.options.requestTimeoutMs) + " ms";
  } else if (status == 400 && reason == "Malformed message") {
    reason = "malformed request head, or one over " + std::to_string(kHeadBuffer) + " bytes";
  }
  std::lock_guard l(s.m);
  s.counters.httpRefused++;
  s.LogLocked(status == 404 ? ServerLogLevel::Info : ServerLogLevel::Warn,
              "web: refused " + std::to_string(status) + " " + Describe(mc) + ": " + reason, true);
  if (!timedOut && !IsUpgrade(mc)) return 1;  // civetweb writes the reply
  Reply(mc, status, reason);
  return 0;
}

int OnLogMessage(const mg_connection* mc, const char* message) {
  if (!mc) return 1;
  const mg_request_info* ri = mg_get_request_info(mc);
  if (!ri || !ri->user_data) return 1;
  static_cast<Shared*>(ri->user_data)->Log(ServerLogLevel::Warn, std::string("web: ") + message);
  return 1;
}

void SendFile(mg_connection* mc, Shared& s, const WebFile& f, bool head) {
  const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Refuse(mc, 404, "cannot open the file");
    return;
  }
  const std::string etag = "\"" + std::to_string(f.size) + "-" + std::to_string(f.mtime) + (f.gzip ? "-gz\"" : "\"");
  const char* ifNone = mg_get_header(mc, "If-None-Match");
  const bool notModified = ifNone && etag == ifNone;
  mg_response_header_start(mc, notModified ? 304 : 200);
  mg_response_header_add(mc, "Content-Type", f.mime.c_str(), -1);
  // Revalidated on every load, so a new build is picked up at once.
  mg_response_header_add(mc, "Cache-Control", "no-cache", -1);
  mg_response_header_add(mc, "ETag", etag.c_str(), -1);
  mg_response_header_add(mc, "Vary", "Accept-Encoding", -1);
  mg_response_header_add(mc, "X-Content-Type-Options", "nosniff", -1);
  if (f.gzip) mg_response_header_add(mc, "Content-Encoding", "gzip", -1);
  if (!notModified) mg_response_header_add(mc, "Content-Length", std::to_string(f.size).c_str(), -1);
  mg_response_header_send(mc);
  if (!head && !notModified) {
    std::vector<char> buf(64 * 1024);
    std::uint64_t left = f.size;
    while (left > 0) {
      const ssize_t n = ::read(fd, buf.data(), std::min<std::uint64_t>(buf.size(), left));
      if (n <= 0 || mg_write(mc, buf.data(), static_cast<std::size_t>(n)) <= 0) break;
      left -= static_cast<std::uint64_t>(n);
    }
  }
  ::close(fd);
  std::lock_guard l(s.m);
  s.counters.filesServed++;
}

int OnHttpRequest(mg_connection* mc, void* data) {
  Shared& s = *static_cast<Shared*>(data);
  const mg_request_info* ri = mg_get_request_info(mc);
  const std::string method = ri->request_method ? ri->request_method : "";
  if (method != "GET" && method != "HEAD") return Refuse(mc, 405, "method " + method + " not allowed");
  const char* accept = mg_get_header(mc, "Accept-Encoding");
  const WebFile f = ResolveWebFile(s.root, ri->local_uri_raw ? ri->local_uri_raw : "", accept && AcceptsGzip(accept));
  if (f.status != 200) return Refuse(mc, f.status, f.reason);
  SendFile(mc, s, f, method == "HEAD");
  return 200;
}

void WriterLoop(Conn* c) {
  std::unique_lock l(c->m);
  for (;;) {
    c->cv.wait(l, [c] { return c->gone || !c->out.empty() || (c->closeWanted && !c->closeSent); });
    if (c->gone) return;
    // What was flushed before a close still goes first.
    if (!c->out.empty()) {
      Frame f = std::move(c->out.front());
      c->out.pop_front();
      c->outBytes -= f.Size();
      l.unlock();
      // One write per frame (civetweb's own writes header and payload
      // apart: two sends, two segments); locked against its pongs.
      mg_lock_connection(c->mc);
      const int r = mg_write(c->mc, f.bytes.data() + f.from, f.Size());
      mg_unlock_connection(c->mc);
      l.lock();
      if (r <= 0) break;
      continue;
    }
    c->closeSent = true;
    std::string payload;
    payload.push_back(static_cast<char>(c->closeCode >> 8));
    payload.push_back(static_cast<char>(c->closeCode & 0xff));
    payload += c->closeReason.substr(0, 120);
    l.unlock();
    mg_websocket_write(c->mc, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, payload.data(), payload.size());
    l.lock();
  }
  // The link is broken; the reader notices and closes.
  c->out.clear();
  c->outBytes = 0;
  c->cv.wait(l, [c] { return c->gone; });
}


int OnSocketConnect(const mg_connection* mc, void* data) {
  Shared& s = *static_cast<Shared*>(data);
  const mg_request_info* ri = mg_get_request_info(mc);
  auto c = std::make_shared<Conn>();
  c->addr = ri->remote_addr;
  std::lock_guard l(s.m);
  // Checked again under the lock: begin_request's check can race.
  if (s.options.maxPeersPerHost > 0 && s.perHost[c->addr] >= s.options.maxPeersPerHost) {
    s.counters.socketsRefused++;
    s.LogLocked(ServerLogLevel::Warn, "web: refused WebSocket from " + c->addr + ": too many from one address");
    return 1;
  }
  ConnData* d = DataOf(mc);
  if (!d) return 1;
  s.perHost[c->addr]++;
  c->counted = true;
  d->ws = std::move(c);
  return 0;
}

void OnSocketReady(mg_connection* mc, void* data) {
  Shared& s = *static_cast<Shared*>(data);
  ConnData* d = DataOf(mc);
  if (!d || !d->ws) return;
  Conn* c = d->ws.get();
  c->mc = mc;
  {
    std::lock_guard l(s.m);
    PeerId id = s.nextId;
    // Ids stay below 2^24 (MultiTransport keeps the top byte) and are not
    // reused while their peer is here.
    while (id == 0 || id >= (1u << 24) || s.conns.count(id)) id = id >= (1u << 24) ? 1 : id + 1;
    s.nextId = id + 1;
    c->id = id;
    s.conns[id] = d->ws;
    s.sockets++;
    s.counters.socketsOpened++;
    s.PostLocked({TransportEvent::Kind::Connected, id, Channel::Reliable, {}});
    s.LogLocked(ServerLogLevel::Info, "web: WebSocket player from " + c->addr + " is peer " + s.Named(id));
  }
  c->writer = std::thread(WriterLoop, c);
}

// Closes from the reader's side with a reason for the log and the client.
int CloseFromReader(Shared& s, Conn& c, std::uint16_t code, const std::string& reason, std::uint64_t WebCounters::*counter) {
  {
    std::lock_guard l(s.m);
    s.counters.*counter += 1;
    s.LogLocked(ServerLogLevel::Warn, "web: closing peer " + s.Named(c.id) + " from " + c.addr + ": " + reason);
  }
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xff));
  payload += reason.substr(0, 120);
  mg_websocket_write(c.mc, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, payload.data(), payload.size());
  c.refusing = true;
  return 0;
}

int OnSocketData(mg_connection* mc, int bits, char* data, std::size_t len, void* cbdata) {
  Shared& s = *static_cast<Shared*>(cbdata);
  ConnData* d = DataOf(mc);
  if (!d || !d->ws) return 0;
  Conn& c = *d->ws;
  if (c.refusing) return 0;
  {
    std::lock_guard l(c.m);
    if (c.closeWanted) {
      // The close frame went out; the answer to it ends the connection.
      return (bits & 0x0f) == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE ? 0 : 1;
    }
  }
  const int opcode = bits & 0x0f;
  const bool fin = (bits & 0x80) != 0;
  switch (opcode) {
    case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE:
      return 0;
    case MG_WEBSOCKET_OPCODE_PING:
    case MG_WEBSOCKET_OPCODE_PONG:
      return 1;
    case MG_WEBSOCKET_OPCODE_TEXT:
      return CloseFromReader(s, c, kCloseUnsupported, "a text message (only binary ones carry records)",
                             &WebCounters::badMessages);
    case MG_WEBSOCKET_OPCODE_BINARY:
      if (c.inMessage)
        return CloseFromReader(s, c, kCloseProtocol, "a new message inside a fragmented one", &WebCounters::badMessages);
      c.inMessage = true;
      c.partial.clear();
      break;
    case MG_WEBSOCKET_OPCODE_CONTINUATION:
      if (!c.inMessage) return CloseFromReader(s, c, kCloseProtocol, "a stray continuation", &WebCounters::badMessages);
      break;
    default:
      return CloseFromReader(s, c, kCloseProtocol, "unknown opcode " + std::to_string(opcode), &WebCounters::badMessages);
  }
  if (len > kMaxWebSocketMessageBytes - c.partial.size())
    return CloseFromReader(s, c, kCloseTooBig,
                           "a message over " + std::to_string(kMaxWebSocketMessageBytes) + " bytes",
                           &WebCounters::oversizedMessages);
  c.partial.insert(c.partial.end(), data, data + len);
  if (!fin) return 1;
  c.inMessage = false;
  std::vector<WebSocketRecord> records;
  if (!ReadWebSocketRecords(c.partial, records))
    return CloseFromReader(s, c, kCloseProtocol, "a malformed message of " + std::to_string(c.partial.size()) + " bytes",
                           &WebCounters::badMessages);
  s.messagesReceived++;
  s.messageBytesReceived += c.partial.size();
  std::lock_guard l(s.m);
  for (auto& r : records) {
    s.packetsReceived++;
    s.bytesReceived += r.payload.size();
    s.PostLocked({TransportEvent::Kind::Received, c.id, r.channel,
                  std::vector<std::uint8_t>(r.payload.begin(), r.payload.end())});
  }
  c.partial.clear();
  if (c.partial.capacity() > 64 * 1024) c.partial.shrink_to_fit();
  return 1;
}

void OnSocketClose(const mg_connection* mc, void* data) {
  Shared& s = *static_cast<Shared*>(data);
  ConnData* d = DataOf(mc);
  if (!d || !d->ws) return;
  std::shared_ptr<Conn> c = std::move(d->ws);
  bool silent = false;
  {
    std::lock_guard l(c->m);
    c->gone = true;
    silent = c->silent;
    c->silent = true;
  }
  c->cv.notify_all();
  if (c->writer.joinable()) c->writer.join();
  std::lock_guard l(s.m);
  if (c->counted) {
    auto it = s.perHost.find(c->addr);
    if (it != s.perHost.end() && --it->second == 0) s.perHost.erase(it);
  }
  if (c->id == 0) return;
  s.conns.erase(c->id);
  s.sockets--;
  if (!silent) s.PostLocked({TransportEvent::Kind::Disconnected, c->id, Channel::Reliable, {}});
  s.LogLocked(ServerLogLevel::Debug, "web: WebSocket of peer " + s.Named(c->id) + " closed");
}

}  // namespace

std::unique_ptr<WebSocketServerTransport> WebSocketServerTransport::Listen(WebServerOptions options,
                                                                           std::string* error) {
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return nullptr;
  };
  // No TLS: Debian's civetweb 1.15 loads OpenSSL at run time and crashes
  // serving https with OpenSSL 3; https and wss come from a reverse proxy.
  static const unsigned features = mg_init_library(MG_FEATURES_WEBSOCKET);
  if (!(features & MG_FEATURES_WEBSOCKET) && !mg_check_feature(MG_FEATURES_WEBSOCKET))
    return fail("this civetweb has no WebSocket support");

  auto t = std::unique_ptr<WebSocketServerTransport>(new WebSocketServerTransport());
  t->options_ = options;
  t->shared_ = std::make_shared<Shared>();
  Shared& s = *t->shared_;
  s.options = options;
  if (!options.webRoot.empty()) {
    s.root = RealDirectory(options.webRoot);
    if (s.root.empty()) return fail("the web root '" + options.webRoot + "' is not a folder");
  }
  t->wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (t->wakeFd_ < 0) return fail("cannot make an eventfd");
  s.wakeFd = t->wakeFd_;

  const std::string ports = options.bind + ":" + std::to_string(options.port);
  const std::string threads = std::to_string(std::max<std::size_t>(options.maxConnections, 2));
  const std::string requestMs = std::to_string(options.requestTimeoutMs);
  const std::string keepAliveMs = std::to_string(options.keepAliveMs);
  const std::string requestBytes = std::to_string(std::max(kHeadBuffer, options.maxRequestBytes));
  const std::string pingMs = std::to_string(options.pingIntervalMs);
  std::vector<const char*> opts = {
      "listening_ports", ports.c_str(),
      "num_threads", threads.c_str(),
      "request_timeout_ms", requestMs.c_str(),
      "keep_alive_timeout_ms", keepAliveMs.c_str(),
      "enable_keep_alive", "yes",
      "max_request_size", requestBytes.c_str(),
      "websocket_timeout_ms", pingMs.c_str(),
      "enable_websocket_ping_pong", "yes",
      // Paths are decoded by ResolveWebFile alone, once and strictly.
      "decode_url", "no",
      "enable_directory_listing", "no",
      "tcp_nodelay", "1",
  };
  opts.push_back(nullptr);

  mg_callbacks cb{};
  cb.begin_request = OnBeginRequest;
  cb.http_error = OnHttpError;
  cb.log_message = OnLogMessage;
  cb.init_connection = OnInitConnection;
  cb.connection_close = OnConnectionClosed;
  char why[256] = "";
  mg_init_data init{};
  init.callbacks = &cb;
  init.user_data = &s;
  init.configuration_options = opts.data();
  mg_error_data err{};
  err.text = why;
  err.text_buffer_size = sizeof why;
  t->ctx_ = mg_start2(&init, &err);
  if (!t->ctx_) {
    ::close(t->wakeFd_);
    t->wakeFd_ = -1;
    return fail("cannot listen on " + options.bind + ":" + std::to_string(options.port) + " for the web" +
                (why[0] ? std::string(": ") + why : std::string()));
  }
  mg_set_request_handler(t->ctx_, "/", OnHttpRequest, &s);
  mg_set_websocket_handler(t->ctx_, kWebSocketPath, OnSocketConnect, OnSocketReady, OnSocketData, OnSocketClose, &s);
  mg_server_port sp[4] = {};
  const int n = mg_get_server_ports(t->ctx_, 4, sp);
  t->port_ = n > 0 ? static_cast<std::uint16_t>(sp[0].port) : options.port;
  return t;
}

WebSocketServerTransport::~WebSocketServerTransport() {
  if (ctx_) {
    // Stops every worker; each open WebSocket's close handler runs. Civetweb's
    // listener looks at its stop flag only every 2 s, or when a connection
    // comes: one is sent until it has stopped.
    std::atomic<bool> stopped{false};
    std::thread stopper([this, &stopped] {
      mg_stop(ctx_);
      stopped = true;
    });
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    if (inet_pton(AF_INET, options_.bind.c_str(), &a.sin_addr) != 1 || options_.bind == "0.0.0.0")
      inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    while (!stopped) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0) {
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stopper.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void WebSocketServerTransport::Poll(std::vector<TransportEvent>& out, int waitMs) {
  Shared& s = *shared_;
  if (waitMs > 0) {
    pollfd p{wakeFd_, POLLIN, 0};
    ::poll(&p, 1, waitMs);
  }
  std::vector<std::pair<ServerLogLevel, std::string>> logs;
  {
    std::lock_guard l(s.m);
    std::uint64_t drained = 0;
    [[maybe_unused]] auto n = ::read(wakeFd_, &drained, sizeof drained);
    if (out.empty()) {
      out.swap(s.events);
    } else {
      for (auto& ev : s.events) out.push_back(std::move(ev));
      s.events.clear();
    }
    logs.swap(s.logs);
  }
  if (options_.log)
    for (auto& [level, text] : logs) options_.log(level, text);
}

void WebSocketServerTransport::Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) {
  if (data.size() > kMaxPacketBytes) return;
  auto& messages = pending_[peer];
  if (messages.empty()) dirty_.push_back(peer);
  if (messages.empty() ||
      messages.back().size() - kFrameHeaderRoom + kWebSocketRecordHeader + data.size() > kMaxWebSocketMessageBytes)
    messages.emplace_back(kFrameHeaderRoom, 0);
  AppendWebSocketRecord(messages.back(), channel, data);
  packetsSent_++;
  bytesSent_ += data.size();
}

void WebSocketServerTransport::Flush() {
  if (dirty_.empty()) return;
  Shared& s = *shared_;
  std::vector<std::shared_ptr<Conn>> conns;
  conns.reserve(dirty_.size());
  {
    std::lock_guard l(s.m);
    for (PeerId id : dirty_) {
      auto it = s.conns.find(id);
      conns.push_back(it == s.conns.end() ? nullptr : it->second);
    }
  }
  for (std::size_t i = 0; i < dirty_.size(); ++i) {
    auto node = pending_.extract(dirty_[i]);
    Conn* c = conns[i].get();
    if (!c || node.empty()) continue;
    bool slow = false;
    {
      std::lock_guard l(c->m);
      if (c->closeWanted || c->gone) continue;
      for (auto& msg : node.mapped()) {
        messagesSent_++;
        messageBytesSent_ += msg.size() - kFrameHeaderRoom;
        Frame f = Seal(std::move(msg));
        c->outBytes += f.Size();
        c->out.push_back(std::move(f));
      }
      if (c->outBytes > kMaxUnsentBytes) {
        slow = true;
        c->out.clear();
        c->outBytes = 0;
        c->closeWanted = true;
        c->silent = true;
        c->closeCode = kClosePolicy;
        c->closeReason = "not reading";
      }
    }
    c->cv.notify_one();
    if (slow) {
      std::lock_guard l(s.m);
      s.counters.slowReaders++;
      s.LogLocked(ServerLogLevel::Warn, "web: closing peer " + s.Named(c->id) + " from " + c->addr +
                                            ": not reading (over " + std::to_string(kMaxUnsentBytes) + " bytes unsent)");
      s.PostLocked({TransportEvent::Kind::Disconnected, c->id, Channel::Reliable, {}});
    }
  }
  dirty_.clear();
}

void WebSocketServerTransport::Disconnect(PeerId peer) {
  if (pending_.count(peer)) Flush();
  Shared& s = *shared_;
  std::shared_ptr<Conn> c;
  {
    std::lock_guard l(s.m);
    auto it = s.conns.find(peer);
    if (it == s.conns.end()) return;
    c = it->second;
  }
  {
    std::lock_guard l(c->m);
    if (c->closeWanted || c->gone) return;
    c->closeWanted = true;
    c->silent = true;
    c->closeCode = kCloseNormal;
  }
  c->cv.notify_one();
}

TransportStats WebSocketServerTransport::Stats() const {
  const Shared& s = *shared_;
  TransportStats st;
  st.packetsSent = packetsSent_;
  st.bytesSent = bytesSent_;
  st.packetsReceived = s.packetsReceived.load();
  st.bytesReceived = s.bytesReceived.load();
  st.datagramsSent = messagesSent_;
  st.datagramBytesSent = messageBytesSent_;
  st.datagramsReceived = s.messagesReceived.load();
  st.datagramBytesReceived = s.messageBytesReceived.load();
  return st;
}

WebCounters WebSocketServerTransport::Counters() const {
  std::lock_guard l(shared_->m);
  return shared_->counters;
}

std::size_t WebSocketServerTransport::PeerCount() const {
  std::lock_guard l(shared_->m);
  return shared_->sockets;
}

}  // namespace qm
