/*
 * Drives one non-blocking TCP socket through connecting, the HTTP upgrade and WebSocket framing.
 * Connect queues the upgrade request, and Poll calls Step, which moves the state forward and turns
 * incoming bytes into events. Outgoing data gathers as records in pending_, becomes a masked frame
 * in out_ at Flush, and leaves through WriteOut as the kernel accepts it. Failures meet in End,
 * which closes the state and queues a single Disconnected event, while the descriptor stays open
 * until the destructor. There is no locking, so calls must come from one thread at a time.
 */
#include "platform/multiplayer/WebSocketClientTransport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "platform/multiplayer/WebSocketFrame.h"

namespace qm {

namespace {

constexpr int kOpContinuation = 0x0, kOpBinary = 0x2, kOpClose = 0x8, kOpPing = 0x9, kOpPong = 0xa;
// Connecting and the handshake together.
constexpr double kHandshakeSeconds = 10.0;
constexpr std::size_t kMaxResponseHead = 8192;
// What may wait unsent before the server counts as not reading.
constexpr std::size_t kMaxUnsentBytes = 8u << 20;
constexpr std::size_t kReadChunk = 64 * 1024;

// The steady clock keeps the handshake deadline unaffected by changes to the system time.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The search begins at the first line break, which skips the status line. Names match without
// regard to case, the first match wins, and a missing header gives an empty string.
std::string HeaderValue(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    at += 2;
    const std::size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end == std::string_view::npos ? head.size() - at : end - at);
    const std::size_t colon = line.find(':');
    // Equal lengths are required first, so the loop below can index both strings by the same i.
    if (colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon && same; ++i)
        same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (same) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        return std::string(v);
      }
    }
    at = end;
  }
  return {};
}

}  // namespace

std::unique_ptr<WebSocketClientTransport> WebSocketClientTransport::Connect(const std::string& host, std::uint16_t port,
                                                                           const std::string& path, std::string origin) {
  auto t = std::unique_ptr<WebSocketClientTransport>(new WebSocketClientTransport());
  t->host_ = host;
  t->port_ = port;
  t->path_ = path;
  t->origin_ = std::move(origin);
  t->deadline_ = Now() + kHandshakeSeconds;
  const std::string where = "ws://" + host + ":" + std::to_string(port) + path;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    // Failure still returns an object, already closed and with its Disconnected event queued, so
    // callers learn of it from Poll and can read the reason from Error.
    t->End("cannot reach " + where + ": cannot resolve '" + host + "'");
    return t;
  }
  t->fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int r = -1;
  if (t->fd_ >= 0) {
    int one = 1;
    // Small messages leave at once rather than behind the last one's
    // acknowledgement.
    setsockopt(t->fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    r = ::connect(t->fd_, found->ai_addr, found->ai_addrlen);
  }
  // Saved now because freeaddrinfo may change errno.
  const int err = errno;
  freeaddrinfo(found);
  // EINPROGRESS is the usual answer of a non-blocking connect; Step finds out later how it ended.
  if (t->fd_ < 0 || (r != 0 && err != EINPROGRESS)) {
    t->End("cannot reach " + where + ": " + std::strerror(err));
    return t;
  }
  std::uint8_t nonce[16];
  for (auto& b : nonce) b = static_cast<std::uint8_t>(t->rng_());
  // Sixteen bytes become 24 base64 characters. The key is kept because ReadHandshake checks the
  // server's answer against it.
  t->key_ = Base64(nonce);
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + t->key_ +
                    "\r\nSec-WebSocket-Version: 13\r\n";
  if (!t->origin_.empty()) req += "Origin: " + t->origin_ + "\r\n";
  req += "\r\n";
  // Written once the link is up, ahead of every frame.
  t->out_.assign(req.begin(), req.end());
  // Flush may append frames to out_ before the server has answered; this mark lets WriteOut stop
  // at the end of the request.
  t->requestEnd_ = t->out_.size();
  return t;
}

WebSocketClientTransport::~WebSocketClientTransport() {
  if (fd_ < 0) return;
  // Tests linked_ rather than state_, since Disconnect has already set Closed while its close
  // frame may still be waiting in out_. Without an answered handshake nothing is sent here.
  if (linked_) {
    // What Flush or Disconnect left unsent, as far as the kernel takes it.
    while (outAt_ < out_.size()) {
      const ssize_t n = ::send(fd_, out_.data() + outAt_, out_.size() - outAt_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      outAt_ += static_cast<std::size_t>(n);
    }
    ::shutdown(fd_, SHUT_WR);
  }
  // Unread bytes at close would reset the link and could cut off what was
  // just written.
  char sink[4096];
  while (::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  ::close(fd_);
}

// The first reason is kept, and told_ limits the link to one Disconnected event. The socket is
// left for the destructor to close.
void WebSocketClientTransport::End(std::string why) {
  if (state_ == State::Closed) return;
  if (error_.empty()) error_ = std::move(why);
  state_ = State::Closed;
  if (!told_) {
    told_ = true;
    events_.push_back({TransportEvent::Kind::Disconnected, kServerPeer, Channel::Reliable, {}});
  }
}

void WebSocketClientTransport::Poll(std::vector<TransportEvent>& out, int waitMs) {
  // Events already queued, such as a failure inside Connect, are delivered without waiting.
  if (state_ != State::Closed && fd_ >= 0 && waitMs > 0 && events_.empty()) {
    pollfd p{fd_, POLLIN, 0};
    // Writability is asked for only when there is a use for it. An idle connected socket is nearly
    // always writable and would end the wait at once.
    if (state_ == State::Connecting || outAt_ < out_.size()) p.events |= POLLOUT;
    ::poll(&p, 1, waitMs);
  }
  Step(Now());
  for (auto& ev : events_) out.push_back(std::move(ev));
  events_.clear();
}

// One call can pass through several states: a finished connect goes straight on to the handshake,
// and an accepted handshake straight on to reading frames.
void WebSocketClientTransport::Step(double now) {
  if (state_ == State::Closed) return;
  const std::string where = "ws://" + host_ + ":" + std::to_string(port_) + path_;
  if (state_ == State::Connecting) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) {
      if (now > deadline_) End("cannot reach " + where + ": no answer");
      return;
    }
    // A failed connect makes the socket ready as well, so SO_ERROR has to tell success from
    // failure.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      End("cannot reach " + where + ": " + std::strerror(err));
      return;
    }
    state_ = State::Handshaking;
  }
  if (state_ == State::Handshaking) {
    WriteOut();
    // WriteOut may have ended the link, and reading must not follow that.
    if (state_ == State::Closed) return;
    ReadHandshake();
    // The deadline is tested after reading, so an answer that has already arrived in full is
    // accepted even when the caller polled late.
    if (state_ == State::Handshaking && now > deadline_) End("no answer to the WebSocket handshake from " + where);
    if (state_ != State::Open) return;
  }
  WriteOut();
  if (state_ == State::Open) ReadFrames();
}

void WebSocketClientTransport::ReadHandshake() {
  char buf[4096];
  for (;;) {
    // The search comes before the read, so each pass looks at what the last one added. Bytes after
    // the blank line stay in in_, because the server may send its first frames together with the
    // answer.
    const std::size_t end = std::string_view(reinterpret_cast<const char*>(in_.data()), in_.size()).find("\r\n\r\n");
    if (end != std::string_view::npos) {
      const std::string head(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(end + 4));
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(end + 4));
      if (head.rfind("HTTP/1.1 101", 0) != 0) {
        const std::string line = head.substr(0, head.find("\r\n"));
        End("the server refused the WebSocket: " + line.substr(0, 200));
        return;
      }
      // The expected value is derived from this connection's own key, so a reply that merely says
      // 101 is not enough.
      if (HeaderValue(head, "Sec-WebSocket-Accept") != WebSocketAcceptKey(key_)) {
        End("the server's WebSocket handshake did not match");
        return;
      }
      state_ = State::Open;
      linked_ = true;
      events_.push_back({TransportEvent::Kind::Connected, kServerPeer, Channel::Reliable, {}});
      return;
    }
    // Checked before the next read, so in_ may briefly pass the limit by one buffer: 8192 bytes
    // held plus 4096 read gives 12288.
    if (in_.size() > kMaxResponseHead) {
      End("the server's answer to the WebSocket handshake is too long");
      return;
    }
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Nothing to read yet; the state stays Handshaking and the next Poll tries again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      End("the link was closed during the WebSocket handshake");
      return;
    }
    in_.insert(in_.end(), buf, buf + n);
  }
}

// Reads what the socket has into in_, then parses whole frames from its front. A frame cut off by
// the end of the data waits there for the next call.
void WebSocketClientTransport::ReadFrames() {
  std::uint8_t buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      End("the link was closed");
      break;
    }
    in_.insert(in_.end(), buf, buf + n);
    // A short read suggests the socket is drained, which saves a further call; anything that
    // arrives meanwhile is found at the next Poll.
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  // Moves only past complete frames. The consumed bytes are erased once after the loop rather than
  // frame by frame, which would shift the rest each time.
  std::size_t at = 0;
  while (state_ == State::Open) {
    const std::size_t avail = in_.size() - at;
    if (avail < 2) break;
    const std::uint8_t b0 = in_[at], b1 = in_[at + 1];
    const bool fin = (b0 & 0x80) != 0;
    const int opcode = b0 & 0x0f;
    const std::uint8_t len7 = b1 & 0x7f;
    // No extension was offered in the request, so the reserved bits must be zero, and a server may
    // not mask its frames.
    if ((b0 & 0x70) || (b1 & 0x80)) return End("a bad frame from the server (reserved bits or a mask)");
    // Lengths up to 125 sit in the second byte itself. There, 126 announces two more bytes and 127
    // eight, highest first: 126, 0x01, 0x2c means 300.
    const std::size_t lenBytes = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    if (avail < 2 + lenBytes) break;
    std::uint64_t len = len7;
    if (lenBytes) {
      len = 0;
      for (std::size_t i = 0; i < lenBytes; ++i) len = len << 8 | in_[at + 2 + i];
    }
    // Judged from the header alone, before the payload is waited for, so an oversized message is
    // not buffered first. The subtraction cannot wrap, because this same test keeps partial_
    // within the limit.
    if (opcode < 8 && len > kMaxWebSocketMessageBytes - partial_.size()) return End("a message over the size limit");
    if (opcode >= 8 && (len > 125 || !fin)) return End("a bad control frame from the server");
    // Compared by subtraction, since adding a 64-bit length from the wire could overflow. The
    // break leaves at on this frame's header.
    if (avail - 2 - lenBytes < len) break;
    const std::uint8_t* payload = in_.data() + at + 2 + lenBytes;
    const std::size_t size = static_cast<std::size_t>(len);
    at += 2 + lenBytes + size;
    switch (opcode) {
      case kOpClose: {
        std::string why = "the server closed the link";
        if (size >= 2) {
          // Appended piece by piece: GCC 12 warns falsely on "literal" + string.
          why.append(" (").append(std::to_string(payload[0] << 8 | payload[1]));
          if (size > 2) why.append(" ").append(reinterpret_cast<const char*>(payload) + 2, size - 2);
          why.append(")");
        }
        // The reply repeats the code without the text. It must be written before End, as WriteOut
        // does nothing once the state is Closed.
        Queue(kOpClose, payload, std::min<std::size_t>(size, 2));
        WriteOut();
        return End(why);
      }
      case kOpPing:
        // A pong must carry the ping's payload back. It leaves with the WriteOut at the end of
        // this method.
        Queue(kOpPong, payload, size);
        // Control frames may arrive between the fragments of a message, so they skip the code
        // below and leave partial_ and inMessage_ untouched.
        continue;
      case kOpPong:
        continue;
      case kOpBinary:
        if (inMessage_) return End("a new message inside a fragmented one");
        break;
      case kOpContinuation:
        if (!inMessage_) return End("a stray continuation");
        break;
      default:
        return End("an unexpected frame (opcode " + std::to_string(opcode) + ")");
    }
    // Fragments gather here until one has FIN set; an unfragmented message takes the same path
    // with a single piece.
    partial_.insert(partial_.end(), payload, payload + size);
    inMessage_ = !fin;
    if (!fin) continue;
    std::vector<WebSocketRecord> records;
    if (!ReadWebSocketRecords(partial_, records)) return End("a malformed message");
    messagesReceived_++;
    messageBytesReceived_ += partial_.size();
    for (auto& r : records) {
      packetsReceived_++;
      bytesReceived_ += r.payload.size();
      // The payload is copied because the records are views into partial_, which is cleared below.
      events_.push_back({TransportEvent::Kind::Received, kServerPeer, r.channel,
                         std::vector<std::uint8_t>(r.payload.begin(), r.payload.end())});
    }
    partial_.clear();
  }
  if (state_ == State::Open) in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
  WriteOut();
}

// A client's frame: masked, as the protocol requires of clients.
void WebSocketClientTransport::Queue(int opcode, const std::uint8_t* payload, std::size_t n) {
  // A fresh key is drawn for each frame.
  const std::uint32_t key = rng_();
  const std::uint8_t mask[4] = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                                static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 24)};
  std::uint8_t head[kMaxWebSocketHeader];
  const std::size_t h = WriteWebSocketHeader(head, opcode, true, n, mask);
  out_.insert(out_.end(), head, head + h);
  const std::size_t base = out_.size();
  out_.resize(base + n);
  // The four mask bytes repeat along the payload, so byte 5 is combined with mask[1].
  for (std::size_t i = 0; i < n; ++i) out_[base + i] = payload[i] ^ mask[i & 3];
}

// Sends from outAt_ until the kernel refuses, and keeps the rest for a later call. The state may
// be Closed on return, so callers that go on must check it.
void WebSocketClientTransport::WriteOut() {
  if (fd_ < 0 || state_ == State::Connecting || state_ == State::Closed) return;
  // Only the request goes before the server's answer; frames wait behind it.
  const std::size_t end = state_ == State::Handshaking ? std::min(requestEnd_, out_.size()) : out_.size();
  while (outAt_ < end) {
    const ssize_t n = ::send(fd_, out_.data() + outAt_, end - outAt_, MSG_NOSIGNAL);
    if (n > 0) {
      outAt_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    End("cannot write to the server");
    return;
  }
  // Cleared once the request has gone. Otherwise, with a 180-byte request sent and out_ emptied,
  // the first 180 bytes of a later frame would leave before the server's answer.
  requestEnd_ = outAt_ >= requestEnd_ ? 0 : requestEnd_;
  // Sent bytes stay at the front of out_ until all of it has gone, so the limit counts only those
  // after outAt_.
  if (outAt_ == out_.size()) {
    out_.clear();
    outAt_ = 0;
  } else if (out_.size() - outAt_ > kMaxUnsentBytes) {
    End("the server is not reading");
  }
}

// Only adds a record to pending_; nothing reaches the socket until a Flush. Data for another peer
// or over the packet limit is dropped without being counted.
void WebSocketClientTransport::Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) {
  if (peer != kServerPeer || data.size() > kMaxPacketBytes) return;
  // A record that would push the batch over the message limit starts a new message, since the
  // receiver refuses larger ones.
  if (pending_.size() + kWebSocketRecordHeader + data.size() > kMaxWebSocketMessageBytes) Flush();
  AppendWebSocketRecord(pending_, channel, data);
  packetsSent_++;
  bytesSent_ += data.size();
}

void WebSocketClientTransport::Flush() {
  if (pending_.empty()) return;
  // After the end, waiting records are discarded so that pending_ does not grow, and they are not
  // counted as sent messages.
  if (state_ == State::Closed || told_) {
    pending_.clear();
    return;
  }
  messagesSent_++;
  messageBytesSent_ += pending_.size();
  // Before the handshake is done, messages wait behind its request.
  Queue(kOpBinary, pending_.data(), pending_.size());
  pending_.clear();
  if (state_ == State::Open) WriteOut();
}

void WebSocketClientTransport::Disconnect(PeerId) {
  // Records still waiting must go ahead of the close frame, since no data may follow it.
  Flush();
  if (state_ == State::Closed) return;
  // Code 1000, a normal closure, is sent high byte first as 3 and 232.
  const std::uint8_t bye[2] = {static_cast<std::uint8_t>(1000 >> 8), static_cast<std::uint8_t>(1000 & 0xff)};
  if (state_ == State::Open) {
    Queue(kOpClose, bye, sizeof bye);
    WriteOut();
  }
  told_ = true;  // no event for this side
  state_ = State::Closed;
}

TransportStats WebSocketClientTransport::Stats() const {
  TransportStats st;
  // Packets are the single records and their payload bytes; datagrams are whole WebSocket messages
  // with record headers. The handshake, frame headers and control frames are in neither.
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

// The host and port are set only on success, but path may already be overwritten when this returns
// false.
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
  // The whole text after the colon must be a number from 1 to 65535: "80x" stops before last, and
  // "65536" fails the range test.
  auto [p, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || p != last || value == 0 || value > 65535) return false;
  // The path goes unescaped into the request line, where a space or line break would alter the
  // request.
  for (char c : path)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  host = rest.substr(0, colon);
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Dials the web port, as the other port is not used by this link. Zero means there is none to
// dial, and an empty host means the present one; path and origin carry over.
std::unique_ptr<Transport> WebSocketClientTransport::Redial(const std::string& host, std::uint16_t, std::uint16_t webPort) {
  if (webPort == 0) return nullptr;
  return Connect(host.empty() ? host_ : host, webPort, path_, origin_);
}

}  // namespace qm
