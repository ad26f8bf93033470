// Several room servers in one process: each shard is a UdpRoomServer on
// its own thread, with its own ENet host (and web port), its own rooms and
// its own port, counted up from the base port. They share one
// LocalRoomDirectory, so any shard takes creates and joins and redirects
// those whose room lives on another shard.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/multiplayer/RoomDirectory.h"
#include "platform/multiplayer/UdpRoomServer.h"

namespace qm {

// What one shard holds and has done, as its own thread last saw it.
struct ShardSnapshot {
  std::size_t peers = 0, rooms = 0, members = 0, views = 0, buffered = 0;
  ServerCounters counters;
  TransportStats transport;
  bool running = false;
  double takenAt = 0;  // SteadySeconds()
  // In a total: every running shard's snapshot is recent (its loop turns).
  bool fresh = true;
};

struct ShardedServerOptions {
  UdpServerOptions udp;  // its port is the first shard's (0: every shard any free port)
  std::size_t shards = 2;
  // When false, a shard after the first whose port cannot be opened is left
  // out with a warning; when true, the server does not start.
  bool requireAll = true;
  // A second transport for shard i (its web port), with the fd that wakes
  // the shard's wait; nothing: none. `error` says why it failed.
  std::function<std::unique_ptr<Transport>(std::size_t shard, int* wakeFd, std::uint16_t* webPort,
                                           std::string* error)>
      extra;
  // Rooms a shard holds beyond the least loaded before its creates go
  // elsewhere: a redirect costs the creator a round trip and a handshake.
  std::size_t spread = 8;
  // A directory shared with other servers (a fleet's); not owned, and it
  // outlives the server. None: the shards' own, in this process.
  RoomDirectory* directory = nullptr;
  // The host other servers' clients dial for these shards (a fleet's
  // public address); empty: the host the client reached.
  std::string homeHost;
};

class ShardedServer {
 public:
  static std::unique_ptr<ShardedServer> Start(ShardedServerOptions options, std::string* error = nullptr);
  ~ShardedServer();

  std::size_t ShardCount() const { return shards_.size(); }
  const RoomHome& Home(std::size_t i) const { return shards_[i]->home; }
  std::uint16_t Port(std::size_t i) const { return shards_[i]->home.port; }
  const std::string& Bind() const { return bind_; }
  RoomDirectory& Directory() { return *directory_; }
  // The process's own directory; none when the shards use a shared one.
  LocalRoomDirectory* LocalDirectory() { return local_.get(); }
  ShardSnapshot Snapshot(std::size_t i) const;
  // Every shard's snapshot summed; `running` when any runs.
  ShardSnapshot Total() const;

  // Runs every shard on its own thread until Stop, or StopShard for one.
  void Launch();
  // Ends one shard: its peers are closed and its rooms end; the others play on.
  void StopShard(std::size_t i);
  void Stop();

 private:
  struct Shard {
    std::unique_ptr<UdpRoomServer> server;
    RoomHome home;
    std::thread thread;
    std::atomic<bool> stop{false};
    mutable std::mutex mu;
    ShardSnapshot snapshot;
  };
  ShardedServer() = default;
  static void Loop(Shard& s);
  static void TakeSnapshot(Shard& s, bool running);

  std::string bind_;
  std::unique_ptr<LocalRoomDirectory> local_;
  RoomDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<Shard>> shards_;
  ServerLogFn log_;
};

}  // namespace qm
