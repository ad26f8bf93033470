// The room directory of a fleet of servers, kept in Redis. Keys, under a
// prefix (default "qm:"):
//   room:CODE   "open HOME" or "wait HOME"   the code's home; "wait" while its
//                                            creator is on the way (short expiry)
//   home:HOME   "ROOMS MEMBERS"              a live home and its load
//   homes       set of HOME                  every home that registered
// HOME is "HOST PORT WEBPORT". Every key expires after `ttl` unless its
// server refreshes it, so the rooms of a dead server leave the directory
// within one ttl of its last refresh. Redis holds no secrets: codes,
// addresses and counts only.
//
// Threads: a worker refreshes this process's homes and rooms every ttl/3
// (one pipelined round trip: a command per room and a few per home) and
// reads the fleet's loads for PickHome, which then answers from memory.
// Claim, Open and Find are one round trip each on the caller's thread with
// a short timeout; ReportLoad and Release never wait on Redis. While Redis
// is unreachable every call answers Unavailable at once, and the worker
// reconnects by itself; once back it restores what this process holds (a
// restarted Redis has forgotten it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fleet/RedisLink.h"
#include "platform/multiplayer/RoomDirectory.h"

namespace qm::fleet {

struct RedisDirectoryOptions {
  RedisEndpoint endpoint;
  std::string prefix = "qm:";
  double ttlSeconds = 15;
  // How long a claimed code waits for its creator to arrive at its home.
  double claimGraceSeconds = 10;
  // Rooms a home may hold beyond the least loaded before its creates go
  // elsewhere: a redirect costs the creator a round trip and a handshake.
  std::size_t spread = 8;
  // Round-trip bound for calls on a serving thread.
  double callTimeoutSeconds = 0.1;
  std::function<void(bool warn, const std::string&)> log;
};

struct RedisDirectoryStats {
  bool up = false;
  std::uint64_t commands = 0, failures = 0, reconnects = 0;
  std::size_t fleetHomes = 0, rooms = 0;
  std::size_t queued = 0;  // releases not yet sent
};

class RedisRoomDirectory : public RoomDirectory {
 public:
  explicit RedisRoomDirectory(RedisDirectoryOptions options);
  // Stops the worker; the keys stay until they expire (Withdraw removes them at once).
  ~RedisRoomDirectory() override;

  // Connects and refreshes once, then starts the worker. False (the worker
  // still started, and still retrying) when Redis cannot be reached now.
  bool Start(std::string* error);

  Status Claim(std::string_view code, const RoomHome& home) override;
  Status Open(std::string_view code, const RoomHome& home) override;
  void Release(std::string_view code, const RoomHome& home) override;
  Found Find(std::string_view code) override;
  std::optional<RoomHome> PickHome(const RoomHome& self) override;
  void ReportLoad(const RoomHome& home, std::size_t rooms, std::size_t members) override;
  void Withdraw(const RoomHome& home) override;
  std::string LastError() const override;

  RedisDirectoryStats Stats() const;
  // Refreshes now (tests, and a server on its way out).
  void RefreshNow();

  static std::string EncodeHome(const RoomHome& home);
  // Strict: what Redis holds is read as outside input.
  static std::optional<RoomHome> DecodeHome(std::string_view text);

 private:
  struct Load {
    std::size_t rooms = 0, members = 0;
    std::size_t pending = 0;  // claims made here since the last read of the fleet
  };
  std::string RoomKey(std::string_view code) const { return options_.prefix + "room:" + std::string(code); }
  std::string HomeKey(const std::string& home) const { return options_.prefix + "home:" + home; }
  // One call on a serving thread; nothing when Redis is down or fails now.
  std::optional<RedisReply> CallNow(const RedisCommand& command);
  void MarkDown(const std::string& why);
  void MarkUp();
  void Worker();
  bool Refresh();
  bool FlushQueued(std::string* why);

  RedisDirectoryOptions options_;
  mutable std::mutex callMutex_;  // callLink_
  RedisLink callLink_;
  RedisLink workLink_;  // the worker's own

  mutable std::mutex mutex_;  // everything below
  std::condition_variable wake_;
  bool stop_ = false, refreshAsked_ = false;
  std::map<std::string, std::string, std::less<>> codes_;  // opened here: code -> HOME
  std::map<std::string, Load> mine_;                        // this process's homes
  std::map<std::string, Load> fleet_;                       // every live home, as last read
  std::deque<RedisCommand> queued_;                         // releases and withdrawals
  std::string lastError_;
  std::uint64_t workCommands_ = 0, workConnects_ = 0;
  std::atomic<bool> up_{false};
  std::atomic<std::uint64_t> failures_{0};
  std::thread worker_;
};

}  // namespace qm::fleet
