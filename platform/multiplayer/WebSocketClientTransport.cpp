#include "platform/multiplayer/WebSocketClientTransport.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "platform/multiplayer/WebSocketFrame.h"

namespace qm {

struct WebSocketClientTransport::Shared {
  std::string host, path, origin;
  std::uint16_t port = 0;

  std::mutex m;
  std::condition_variable arrived;  // events, for Poll's wait
  std::condition_variable writable;  // out or stop, for the writer
  std::vector<TransportEvent> events;
  std::deque<std::vector<std::uint8_t>> out;
  std::size_t outBytes = 0;
  mg_connection* conn = nullptr;
  bool connected = false, closed = false, stop = false, told = false;
  std::string error;
  std::thread worker;

  // Reader thread only.
  std::vector<std::uint8_t> partial;
  bool inMessage = false;

  std::atomic<std::uint64_t> packetsReceived{0}, bytesReceived{0}, messagesReceived{0}, messageBytesReceived{0};
  std::uint64_t messagesSent = 0, messageBytesSent = 0;  // under m

  // Under m: the link is over, said once.
  void EndLocked(std::string why) {
    if (error.empty()) error = std::move(why);
    closed = true;
    if (!told) {
      told = true;
      events.push_back({TransportEvent::Kind::Disconnected, kServerPeer, Channel::Reliable, {}});
    }
    arrived.notify_all();
    writable.notify_all();
  }
};

namespace {

using Shared = WebSocketClientTransport::Shared;

// A client's frame: masked, as the protocol requires of clients.
std::vector<std::uint8_t> MaskedFrame(const std::vector<std::uint8_t>& payload, std::mt19937& rng) {
  const std::size_t n = payload.size();
  const std::uint32_t key = rng();
  const std::uint8_t mask[4] = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                                static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 24)};
  std::vector<std::uint8_t> f(kMaxWebSocketHeader);
  f.resize(WriteWebSocketHeader(f.data(), MG_WEBSOCKET_OPCODE_BINARY, true, n, mask));
  f.reserve(f.size() + n);
  for (std::size_t i = 0; i < n; ++i) f.push_back(payload[i] ^ mask[i & 3]);
  return f;
}

// Civetweb's client leaves Nagle's algorithm on, which holds each small
// message back until the last is acknowledged (40 ms behind a delayed
// acknowledgement), and gives no way to its socket: every TCP socket of
// this process connected to the server's port gets TCP_NODELAY.
void NoDelayTowards(std::uint16_t port) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    std::uint16_t p = 0;
    if (peer.ss_family == AF_INET) p = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    else if (peer.ss_family == AF_INET6) p = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
    int type = 0;
    socklen_t tl = sizeof type;
    if (p != port || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) != 0 || type != SOCK_STREAM) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  closedir(d);
}

int OnData(mg_connection*, int bits, char* data, std::size_t len, void* user) {
  Shared& s = *static_cast<Shared*>(user);
  const int opcode = bits & 0x0f;
  const bool fin = (bits & 0x80) != 0;
  auto fail = [&s](const std::string& why) {
    std::lock_guard l(s.m);
    s.EndLocked(why);
    return 0;
  };
  switch (opcode) {
    case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE: {
      std::string why = "the server closed the link";
      if (len >= 2) {
        // Appended piece by piece: GCC 12 warns falsely on "literal" + string.
        why.append(" (").append(std::to_string((static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1])));
        if (len > 2) why.append(" ").append(data + 2, len - 2);
        why.append(")");
      }
      return fail(why);
    }
    case MG_WEBSOCKET_OPCODE_PING:
    case MG_WEBSOCKET_OPCODE_PONG:
      return 1;
    case MG_WEBSOCKET_OPCODE_BINARY:
      if (s.inMessage) return fail("a new message inside a fragmented one");
      s.inMessage = true;
      s.partial.clear();
      break;
    case MG_WEBSOCKET_OPCODE_CONTINUATION:
      if (!s.inMessage) return fail("a stray continuation");
      break;
    default:
      return fail("an unexpected frame (opcode " + std::to_string(opcode) + ")");
  }
  if (len > kMaxWebSocketMessageBytes - s.partial.size()) return fail("a message over the size limit");
  s.partial.insert(s.partial.end(), data, data + len);
  if (!fin) return 1;
  s.inMessage = false;
  std::vector<WebSocketRecord> records;
  if (!ReadWebSocketRecords(s.partial, records)) return fail("a malformed message");
  s.messagesReceived++;
  s.messageBytesReceived += s.partial.size();
  std::lock_guard l(s.m);
  for (auto& r : records) {
    s.packetsReceived++;
    s.bytesReceived += r.payload.size();
    s.events.push_back({TransportEvent::Kind::Received, kServerPeer, r.channel,
                        std::vector<std::uint8_t>(r.payload.begin(), r.payload.end())});
  }
  s.arrived.notify_all();
  return 1;
}

void OnClose(const mg_connection*, void* user) {
  Shared& s = *static_cast<Shared*>(user);
  std::lock_guard l(s.m);
  s.EndLocked("the link was closed");
}

// Connects, then writes what Flush hands over until told to stop.
void Work(Shared* s) {
  char err[256] = "";
  mg_connection* conn =
      mg_connect_websocket_client(s->host.c_str(), s->port, 0, err, sizeof err, s->path.c_str(),
                                  s->origin.empty() ? nullptr : s->origin.c_str(), OnData, OnClose, s);
  std::unique_lock l(s->m);
  if (!conn) {
    s->EndLocked("cannot reach ws://" + s->host + ":" + std::to_string(s->port) + s->path + (err[0] ? ": " : "") + err);
    return;
  }
  s->conn = conn;
  l.unlock();
  NoDelayTowards(s->port);
  std::mt19937 rng(std::random_device{}());
  l.lock();
  if (!s->closed) {
    s->connected = true;
    s->events.push_back({TransportEvent::Kind::Connected, kServerPeer, Channel::Reliable, {}});
    s->arrived.notify_all();
  }
  for (;;) {
    s->writable.wait(l, [s] { return s->stop || s->closed || !s->out.empty(); });
    // What was flushed before a Disconnect still goes.
    if (s->closed || (s->stop && s->out.empty())) break;
    std::vector<std::uint8_t> msg = std::move(s->out.front());
    s->out.pop_front();
    s->outBytes -= msg.size();
    l.unlock();
    const std::vector<std::uint8_t> frame = MaskedFrame(msg, rng);
    // One write per frame (civetweb's own writes header and payload apart);
    // locked against its pongs.
    mg_lock_connection(conn);
    const int r = mg_write(conn, frame.data(), frame.size());
    mg_unlock_connection(conn);
    l.lock();
    if (r <= 0) {
      s->EndLocked("cannot write to the server");
      break;
    }
  }
  const bool polite = s->stop && !s->closed;
  l.unlock();
  if (polite) {
    const char bye[2] = {static_cast<char>(1000 >> 8), static_cast<char>(1000 & 0xff)};
    mg_websocket_client_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, bye, sizeof bye);
  }
  // Ends civetweb's reader thread too.
  mg_close_connection(conn);
}

}  // namespace

bool ParseWebSocketUrl(const std::string& url, std::string& host, std::uint16_t& port, std::string& path) {
  const std::string scheme = "ws://";
  if (url.rfind(scheme, 0) != 0) return false;
  std::string rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  path = slash == std::string::npos ? std::string(kWebSocketPath) : rest.substr(slash);
  rest = rest.substr(0, slash);
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= rest.size()) return false;
  unsigned value = 0;
  const char* first = rest.data() + colon + 1;
  const char* last = rest.data() + rest.size();
  auto [p, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || p != last || value == 0 || value > 65535) return false;
  for (char c : path)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  host = rest.substr(0, colon);
  port = static_cast<std::uint16_t>(value);
  return true;
}

std::unique_ptr<WebSocketClientTransport> WebSocketClientTransport::Connect(const std::string& host, std::uint16_t port,
                                                                           const std::string& path, std::string origin) {
  static const unsigned features = mg_init_library(MG_FEATURES_WEBSOCKET);
  (void)features;
  auto t = std::unique_ptr<WebSocketClientTransport>(new WebSocketClientTransport());
  t->shared_ = std::make_shared<Shared>();
  Shared& s = *t->shared_;
  s.host = host;
  s.port = port;
  s.path = path;
  s.origin = std::move(origin);
  s.worker = std::thread(Work, &s);
  return t;
}

WebSocketClientTransport::~WebSocketClientTransport() {
  Shared& s = *shared_;
  {
    std::lock_guard l(s.m);
    s.stop = true;
  }
  s.writable.notify_all();
  if (s.worker.joinable()) s.worker.join();
}

void WebSocketClientTransport::Poll(std::vector<TransportEvent>& out, int waitMs) {
  Shared& s = *shared_;
  std::unique_lock l(s.m);
  if (waitMs > 0 && s.events.empty()) s.arrived.wait_for(l, std::chrono::milliseconds(waitMs), [&s] { return !s.events.empty(); });
  for (auto& ev : s.events) out.push_back(std::move(ev));
  s.events.clear();
}

void WebSocketClientTransport::Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) {
  if (peer != kServerPeer || data.size() > kMaxPacketBytes) return;
  if (pending_.size() + kWebSocketRecordHeader + data.size() > kMaxWebSocketMessageBytes) Flush();
  AppendWebSocketRecord(pending_, channel, data);
  packetsSent_++;
  bytesSent_ += data.size();
}

void WebSocketClientTransport::Flush() {
  if (pending_.empty()) return;
  Shared& s = *shared_;
  {
    std::lock_guard l(s.m);
    // Before the handshake is done, messages wait for it.
    if (s.closed || s.stop) {
      pending_.clear();
      return;
    }
    s.messagesSent++;
    s.messageBytesSent += pending_.size();
    s.outBytes += pending_.size();
    s.out.push_back(std::move(pending_));
  }
  pending_.clear();
  s.writable.notify_all();
}

void WebSocketClientTransport::Disconnect(PeerId) {
  Flush();
  Shared& s = *shared_;
  {
    std::lock_guard l(s.m);
    s.stop = true;
    s.told = true;  // no event for this side
  }
  s.writable.notify_all();
}

TransportStats WebSocketClientTransport::Stats() const {
  Shared& s = *shared_;
  TransportStats st;
  st.packetsSent = packetsSent_;
  st.bytesSent = bytesSent_;
  st.packetsReceived = s.packetsReceived.load();
  st.bytesReceived = s.bytesReceived.load();
  {
    std::lock_guard l(s.m);
    st.datagramsSent = s.messagesSent;
    st.datagramBytesSent = s.messageBytesSent;
  }
  st.datagramsReceived = s.messagesReceived.load();
  st.datagramBytesReceived = s.messageBytesReceived.load();
  return st;
}

std::string WebSocketClientTransport::Error() const {
  std::lock_guard l(shared_->m);
  return shared_->error;
}

}  // namespace qm
