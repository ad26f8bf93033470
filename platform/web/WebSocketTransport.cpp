/*
 * Turns a browser socket's callbacks into queued transport events and packs outgoing packets into
 * binary messages. Connect opens the socket and files the transport under a serial number, by
 * which the callbacks find it again. Arrivals wait in events_ until Poll hands them over; Send
 * gathers records in outgoing_, which leave on Flush, when the next record would not fit, or when
 * the link opens. A lost link goes through Lost, which queues the Disconnected event, while
 * Disconnect ends the link quietly. After either, gone_ is set and late callbacks change nothing.
 */
#include "platform/web/WebSocketTransport.h"

#include <emscripten/websocket.h>

#include <map>

#include "platform/multiplayer/WebSocketFrame.h"

namespace qm {

namespace {

// What may wait for the next frame; a hidden tab runs no frames, and past
// this its link is given up (it reconnects when shown).
constexpr std::size_t kMaxQueuedBytes = 8u << 20;

// Callbacks find their transport by serial: a socket's late events after
// its transport is gone find nothing (the browser keeps the handlers).
std::map<int, WebSocketTransport*>& Live() {
  static std::map<int, WebSocketTransport*> live;
  return live;
}
int gNextSerial = 1;

WebSocketTransport* Find(void* userData) {
  // The pointer holds the serial itself, not an address, so a stale one is looked up and missed
  // rather than dereferenced.
  auto it = Live().find(static_cast<int>(reinterpret_cast<std::intptr_t>(userData)));
  return it == Live().end() ? nullptr : it->second;
}

EM_BOOL OnOpenCb(int, const EmscriptenWebSocketOpenEvent*, void* user) {
  if (WebSocketTransport* t = Find(user)) t->OnOpen();
  return EM_TRUE;
}
EM_BOOL OnMessageCb(int, const EmscriptenWebSocketMessageEvent* e, void* user) {
  if (WebSocketTransport* t = Find(user)) t->OnMessage(e->data, e->numBytes, e->isText);
  return EM_TRUE;
}
EM_BOOL OnErrorCb(int, const EmscriptenWebSocketErrorEvent*, void*) {
  // A close event always follows an error; it carries the code.
  return EM_TRUE;
}
EM_BOOL OnCloseCb(int, const EmscriptenWebSocketCloseEvent* e, void* user) {
  if (WebSocketTransport* t = Find(user)) t->OnClose(e->code, e->reason);
  return EM_TRUE;
}

}  // namespace

std::unique_ptr<WebSocketTransport> WebSocketTransport::Connect(const std::string& url, std::string* error) {
  if (!emscripten_websocket_is_supported()) {
    if (error) *error = "this browser has no WebSocket";
    return nullptr;
  }
  EmscriptenWebSocketCreateAttributes attrs;
  emscripten_websocket_init_create_attributes(&attrs);
  attrs.url = url.c_str();
  attrs.protocols = nullptr;
  attrs.createOnMainThread = EM_TRUE;
  const EMSCRIPTEN_WEBSOCKET_T socket = emscripten_websocket_new(&attrs);
  // Success is a positive handle; zero or a negative result code means no socket was made, so
  // there is nothing to delete.
  if (socket <= 0) {
    if (error) *error = "the browser refused the address '" + url + "'";
    return nullptr;
  }
  auto t = std::unique_ptr<WebSocketTransport>(new WebSocketTransport());
  t->url_ = url;
  t->socket_ = socket;
  t->serial_ = gNextSerial++;
  // The browser delivers events after this code has returned to it, so none slips by between
  // creating the socket and setting the handlers.
  Live()[t->serial_] = t.get();
  void* user = reinterpret_cast<void*>(static_cast<std::intptr_t>(t->serial_));
  emscripten_websocket_set_onopen_callback(socket, user, OnOpenCb);
  emscripten_websocket_set_onmessage_callback(socket, user, OnMessageCb);
  emscripten_websocket_set_onerror_callback(socket, user, OnErrorCb);
  emscripten_websocket_set_onclose_callback(socket, user, OnCloseCb);
  return t;
}

std::unique_ptr<Transport> WebSocketTransport::Redial(const std::string& host, std::uint16_t, std::uint16_t webPort) {
  const std::size_t scheme = url_.find("://");
  if (webPort == 0 || scheme == std::string::npos) return nullptr;
  // For a "wss" url the mark is found at 3, so the authority starts at 6 and runs to the next
  // slash, or to the end.
  const std::size_t from = scheme + 3;
  const std::size_t slash = url_.find('/', from);
  const std::string authority = url_.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
  std::string ownHost = authority;
  // The port follows the last colon outside an IPv6 literal's brackets.
  const std::size_t colon = authority.rfind(':');
  // "[a::b]:80" loses its ":80", while in "[a::b]" the last colon has a bracket after it and the
  // text stays whole.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) ownHost = authority.substr(0, colon);
  const std::string path = slash == std::string::npos ? std::string("/") : url_.substr(slash);
  std::string name = host.empty() ? ownHost : host;
  // A bare IPv6 host needs brackets, or its colons would run into the port's.
  if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
  const std::string target = url_.substr(0, from) + name + ":" + std::to_string(webPort) + path;
  return Connect(target);
}

void WebSocketTransport::DropAll(const std::string& why) {
  std::vector<WebSocketTransport*> all;
  for (auto& [serial, t] : Live()) all.push_back(t);
  for (WebSocketTransport* t : all) t->Lost(why);
}

WebSocketTransport::~WebSocketTransport() {
  // Unregistered before the close, so the close event this causes finds no transport.
  Live().erase(serial_);
  if (socket_ > 0) {
    if (!gone_) emscripten_websocket_close(socket_, 1000, "client closed");
    emscripten_websocket_delete(socket_);
  }
}

void WebSocketTransport::OnOpen() {
  if (gone_ || open_) return;
  // Set first because SendMessage does nothing without it. Connected is queued before that send,
  // so a failing send puts Disconnected after it.
  open_ = true;
  TransportEvent ev;
  ev.kind = TransportEvent::Kind::Connected;
  ev.peer = kServerPeer;
  events_.push_back(std::move(ev));
  // Whatever was sent while connecting leaves now.
  if (!outgoing_.empty()) SendMessage();
}

void WebSocketTransport::OnMessage(const std::uint8_t* data, std::uint32_t size, bool isText) {
  if (gone_) return;
  if (isText) {
    Lost("the server sent a text message");
    return;
  }
  // The size counts record headers too, and queuedBytes_ the payloads alone, so the test errs
  // slightly to the strict side.
  if (queuedBytes_ + size > kMaxQueuedBytes) {
    Lost("too much arrived without a frame to take it");
    return;
  }
  std::vector<WebSocketRecord> records;
  // The whole message is parsed before an event is queued, so a malformed one delivers none of its
  // records.
  if (!ReadWebSocketRecords({data, size}, records)) {
    Lost("the server sent a malformed message");
    return;
  }
  ++stats_.datagramsReceived;
  stats_.datagramBytesReceived += size;
  for (const WebSocketRecord& r : records) {
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Received;
    ev.peer = kServerPeer;
    ev.channel = r.channel;
    ev.data.assign(r.payload.begin(), r.payload.end());
    ++stats_.packetsReceived;
    stats_.bytesReceived += ev.data.size();
    queuedBytes_ += ev.data.size();
    events_.push_back(std::move(ev));
  }
}

void WebSocketTransport::OnClose(unsigned short code, const char* reason) {
  if (gone_) return;
  std::string why = "closed with code " + std::to_string(code);
  if (reason && *reason) why += " (" + std::string(reason) + ")";
  gone_ = true;  // the socket is closed already
  Lost(why);
}

void WebSocketTransport::Lost(std::string why) {
  const bool wasGone = gone_;
  // closeReason_, not gone_, marks a loss already reported, since OnClose sets gone_ before it
  // calls here. Events queued earlier stay ahead of Disconnected, so what arrived before the loss
  // is still read.
  if (!closeReason_.empty()) return;
  closeReason_ = std::move(why);
  if (!wasGone) emscripten_websocket_close(socket_, 1000, "");
  gone_ = true;
  open_ = false;
  outgoing_.clear();
  TransportEvent ev;
  ev.kind = TransportEvent::Kind::Disconnected;
  ev.peer = kServerPeer;
  events_.push_back(std::move(ev));
}

void WebSocketTransport::Poll(std::vector<TransportEvent>& out, int /*waitMs*/) {
  // Nothing can block in a browser frame; events came in between frames.
  for (TransportEvent& ev : events_) out.push_back(std::move(ev));
  events_.clear();
  queuedBytes_ = 0;
}

void WebSocketTransport::Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) {
  if (peer != kServerPeer || gone_ || data.size() > kMaxPacketBytes) return;
  // A record that would overfill the message sends the waiting ones first and then starts a new
  // message.
  if (outgoing_.size() + kWebSocketRecordHeader + data.size() > kMaxWebSocketMessageBytes) {
    if (!open_) return;  // a link that never opens keeps no unbounded queue
    SendMessage();
  }
  AppendWebSocketRecord(outgoing_, channel, data);
  ++stats_.packetsSent;
  stats_.bytesSent += data.size();
}

void WebSocketTransport::Flush() {
  if (open_ && !outgoing_.empty()) SendMessage();
}

void WebSocketTransport::SendMessage() {
  if (!open_ || outgoing_.empty()) return;
  if (emscripten_websocket_send_binary(socket_, outgoing_.data(), static_cast<std::uint32_t>(outgoing_.size())) !=
      EMSCRIPTEN_RESULT_SUCCESS) {
    Lost("sending failed");
    return;
  }
  ++stats_.datagramsSent;
  stats_.datagramBytesSent += outgoing_.size();
  outgoing_.clear();
}

void WebSocketTransport::Disconnect(PeerId peer) {
  if (peer != kServerPeer || gone_) return;
  // Flushed while the link still counts as open; once open_ is false SendMessage does nothing.
  Flush();
  emscripten_websocket_close(socket_, 1000, "client left");
  gone_ = true;
  open_ = false;
  closeReason_ = "closed by this client";
}

TransportStats WebSocketTransport::Stats() const { return stats_; }

}  // namespace qm
