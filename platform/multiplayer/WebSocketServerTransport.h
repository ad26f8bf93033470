// The room server's door for browsers: one TCP port that serves the web
// client's files over HTTP and takes players over WebSocket (path
// kWebSocketPath). A player's messages ride in WebSocketFrame records; each
// Flush sends one WebSocket binary message per peer.
//
// One event loop, no threads: every connection is a non-blocking socket in
// one epoll set, read and written by Poll and Flush on the caller's thread,
// the way the UDP side's socket is. Flush writes each peer's frame with one
// send; what the kernel will not take waits in the peer's buffer and goes
// out as the socket drains, so a peer that stops reading stalls only
// itself; past kMaxUnsentBytes it is closed. The object owns its listener
// and its epoll set: a process may hold several (one per event loop).
//
// Bounds: the request head (size, header count, time to arrive), idle
// keep-alive connections, a reply the client does not read, connections at
// once (past it the listener waits in the kernel's backlog) and WebSocket
// players per address, WebSocket messages (kMaxWebSocketMessageBytes; text
// frames and malformed records close the connection with the reason logged)
// and a dead WebSocket link (pinged when quiet, closed after a few
// unanswered pings). Plain HTTP: https and wss come from a reverse proxy in
// front (see the README).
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

namespace qm {

struct HttpHead;

struct WebServerOptions {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 27961;  // 0: any free port
  // The client's files; empty: none (every file request answers 404).
  std::string webRoot;
  // Origins ("https://example.org") allowed to open a WebSocket; empty: any.
  std::vector<std::string> allowedOrigins;
  // Connections at once, HTTP and WebSocket together.
  std::size_t maxConnections = 256;
  // WebSocket players from one address at once (0: no limit).
  std::size_t maxPeersPerHost = 256;
  // A request head must arrive whole within this (and a reply be read
  // within it); a connection kept alive between requests waits at most
  // keepAliveMs for the next one.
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

  // Reads every connection that is ready, accepts new ones, answers
  // requests and runs the timers (request, keep-alive, ping, linger).
  void Poll(std::vector<TransportEvent>& out, int waitMs = 0) override;
  void Send(PeerId peer, Channel channel, std::span<const std::uint8_t> data) override;
  void Flush() override;
  void Disconnect(PeerId peer) override;
  TransportStats Stats() const override;

  std::uint16_t Port() const { return port_; }
  const std::string& Bind() const { return options_.bind; }
  // Readable while a connection has something for Poll (the epoll set
  // itself), so a caller waiting on another socket wakes up.
  int WakeFd() const { return epollFd_; }
  // Both safe from any thread.
  WebCounters Counters() const;
  std::size_t PeerCount() const { return peerCount_.load(std::memory_order_relaxed); }

  struct Conn;

 private:
  WebSocketServerTransport() = default;

  void Accept(double now);
  void Watch(bool on);
  void OnReadable(Conn& c, double now);
  void OnWritable(Conn& c, double now);
  void ReadHead(Conn& c, double now);
  void Answer(Conn& c, const HttpHead& head, double now);
  void ServeFile(Conn& c, const HttpHead& head, double now);
  void Upgrade(Conn& c, const HttpHead& head, double now);
  void ReadFrames(Conn& c, double now);
  void Refuse(Conn& c, int status, const std::string& what, const std::string& reason, double now);
  void CloseSocket(Conn& c, std::uint16_t code, const std::string& reason, double now);
  void WriteOut(Conn& c, double now);
  void ReplyDone(Conn& c, double now);
  void Linger(Conn& c, double now);
  void Drop(Conn& c, bool tell);
  void RunTimers(double now);
  void WantWrite(Conn& c, bool on);
  void Log(ServerLogLevel level, std::string text, bool limited = false);
  void Count(std::uint64_t WebCounters::*counter);
  std::string Named(PeerId id) const;

  WebServerOptions options_;
  std::string root_;  // real path, or empty
  std::uint16_t port_ = 0;
  int listenFd_ = -1, epollFd_ = -1;
  bool watching_ = false;  // the listener is in the epoll set
  std::uint64_t nextKey_ = 1;
  std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> conns_;
  std::unordered_map<PeerId, Conn*> peers_;
  std::unordered_map<std::string, std::size_t> perHost_;
  PeerId nextId_ = 1;
  std::vector<TransportEvent> events_;
  std::vector<std::uint64_t> dead_;
  std::vector<PeerId> dirty_;
  std::vector<std::uint8_t> scratch_;
  double nextTimers_ = 0;
  double logWindow_ = 0;
  int logsThisWindow_ = 0, logsSuppressed_ = 0;

  mutable std::mutex countersMutex_;
  WebCounters counters_;
  std::atomic<std::size_t> peerCount_{0};
  std::uint64_t packetsSent_ = 0, bytesSent_ = 0, messagesSent_ = 0, messageBytesSent_ = 0;
  std::uint64_t packetsReceived_ = 0, bytesReceived_ = 0, messagesReceived_ = 0, messageBytesReceived_ = 0;
};

}  // namespace qm
