// The room server's door for browsers: one TCP port that serves the web
// client's files over HTTP and takes players over WebSocket (path
// kWebSocketPath), through civetweb (libcivetweb, 1.15). A player's
// messages ride in WebSocketFrame records; each Flush sends one WebSocket
// binary message per peer.
//
// Threads: civetweb gives every connection a worker thread of its own,
// which reads the connection and hands what it read to a locked queue that
// Poll drains on the caller's thread (and signals WakeFd, so a caller
// waiting on another socket wakes up). Each WebSocket peer also has a writer
// thread, so a peer that stops reading stalls only itself, never the
// caller's loop; when its unsent messages pass kMaxUnsentBytes it is
// closed.
//
// Bounds: the request head (size, header count, seconds to arrive), idle
// keep-alive connections, connections at once and per address, WebSocket
// messages (kMaxWebSocketMessageBytes, text frames and malformed records
// close the connection with the reason logged), and a dead WebSocket link
// (pinged when quiet; closed after a few unanswered pings). Plain HTTP:
// https and wss come from a reverse proxy in front (see the README).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/multiplayer/RoomServerCore.h"
#include "platform/multiplayer/Transport.h"

struct mg_context;
struct mg_connection;

namespace qm {

struct WebServerOptions {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 27961;  // 0: any free port
  // The client's files; empty: none (every file request answers 404).
  std::string webRoot;
  // Origins ("https://example.org") allowed to open a WebSocket; empty: any.
  std::vector<std::string> allowedOrigins;
  // Connections at once, HTTP and WebSocket together (one thread each).
  std::size_t maxConnections = 256;
  // WebSocket players from one address at once (0: no limit).
  std::size_t maxPeersPerHost = 256;
  // A request head must arrive whole within this; a connection kept alive
  // between requests waits at most keepAliveMs for the next one.
  int requestTimeoutMs = 10000;
  int keepAliveMs = 2000;
  std::size_t maxRequestBytes = 8192;
  std::size_t maxHeaders = 40;
  // A quiet WebSocket is pinged after this; a few unanswered pings close it.
  int pingIntervalMs = 5000;
  ServerLogFn log;
  // Added to the peer ids the log names, so they read as the server's:
  // MultiTransport::Join(index, 0) behind a MultiTransport.
  PeerId logPeerBase = 0;
};

struct WebCounters {
  std::uint64_t filesServed = 0, httpRefused = 0;
  std::uint64_t socketsOpened = 0, socketsRefused = 0;
  std::uint64_t badMessages = 0, oversizedMessages = 0, slowReaders = 0;
};

class WebSocketServerTransport : public Transport {
 public:
  // What one peer may have waiting to be written before it counts as not
  // reading and is closed.
  static constexpr std::size_t kMaxUnsentBytes = 4u << 20;

  static std::unique_ptr<WebSocketServerTransport> Listen(WebServerOptions options, std::string* error = nullptr);
  ~WebSocketServerTransport() override;

  void Poll(std::vector<TransportEvent>& out, int waitMs = 0) override;
  void Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) override;
  void Flush() override;
  void Disconnect(PeerId peer) override;
  TransportStats Stats() const override;

  std::uint16_t Port() const { return port_; }
  const std::string& Bind() const { return options_.bind; }
  // Readable while events wait for Poll.
  int WakeFd() const { return wakeFd_; }
  WebCounters Counters() const;
  std::size_t PeerCount() const;

  struct Conn;
  struct Shared;

 private:
  WebSocketServerTransport() = default;

  WebServerOptions options_;
  std::uint16_t port_ = 0;
  int wakeFd_ = -1;
  mg_context* ctx_ = nullptr;
  std::shared_ptr<Shared> shared_;
  // The caller's side: what Send gathered since the last Flush, per peer.
  std::unordered_map<PeerId, std::vector<std::vector<std::uint8_t>>> pending_;
  std::vector<PeerId> dirty_;
  std::uint64_t packetsSent_ = 0, bytesSent_ = 0, messagesSent_ = 0, messageBytesSent_ = 0;
};

}  // namespace qm
