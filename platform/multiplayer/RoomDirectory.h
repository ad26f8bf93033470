// Where each room lives when one service has several homes: the shards of
// one quillmarch-server process (LocalRoomDirectory) or the servers of a
// fleet (a shared store behind the same interface). A room lives on exactly
// one home; any home answers a create or join for a room elsewhere with a
// Redirect there (see Protocol.h).
//
// Every call is made from a shard's own thread, with the room server's
// step waiting on it: an implementation over the network answers from what
// it holds when it can and keeps its round trips short. Unavailable is what
// a shard turns into a refusal that says why; rooms that exist keep playing.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct RoomHome {
  // What clients dial; empty: the host they reached the redirecting server at.
  std::string host;
  std::uint16_t port = 0;     // UDP
  std::uint16_t webPort = 0;  // WebSocket; 0: none
  friend bool operator==(const RoomHome&, const RoomHome&) = default;
};
std::string Describe(const RoomHome& home);

class RoomDirectory {
 public:
  enum class Status { Ok, Taken, NotFound, Unavailable };
  struct Found {
    Status status = Status::NotFound;
    RoomHome home;
    // Claimed, not yet opened by its home: its creator is on its way there.
    bool pending = false;
  };
  virtual ~RoomDirectory() = default;

  // Atomically makes `code` the room of `home` unless anyone holds it
  // (Taken). A claim that its home does not Open within a short grace
  // lapses, so a creator that never arrives holds nothing.
  virtual Status Claim(std::string_view code, const RoomHome& home) = 0;
  // The home made the room: the code stays its own until Release.
  virtual Status Open(std::string_view code, const RoomHome& home) = 0;
  // The room closed; a code held by another home is left alone.
  virtual void Release(std::string_view code, const RoomHome& home) = 0;
  virtual Found Find(std::string_view code) = 0;
  // The home a new room should go to: the least loaded one, or `self` when
  // it is about as loaded (so a lone or idle service never redirects).
  // Nothing when the directory cannot say (Unavailable).
  virtual std::optional<RoomHome> PickHome(const RoomHome& self) = 0;
  // What `home` holds now; claimed rooms count as soon as they are claimed.
  virtual void ReportLoad(const RoomHome& home, std::size_t rooms, std::size_t members) = 0;
  // A home that stopped: its codes and its load are forgotten.
  virtual void Withdraw(const RoomHome& home) = 0;
  // Why the last Unavailable happened, for refusals and logs.
  virtual std::string LastError() const { return "the room directory is unreachable"; }
};

// The directory of one process's shards, behind a mutex.
class LocalRoomDirectory : public RoomDirectory {
 public:
  using Clock = std::chrono::steady_clock;
  // `spread`: rooms a home may hold beyond the least loaded before PickHome
  // sends its creates elsewhere (0: always the least loaded).
  explicit LocalRoomDirectory(Clock::duration claimGrace = std::chrono::seconds(15), std::size_t spread = 0)
      : grace_(claimGrace), spread_(spread) {}

  Status Claim(std::string_view code, const RoomHome& home) override;
  Status Open(std::string_view code, const RoomHome& home) override;
  void Release(std::string_view code, const RoomHome& home) override;
  Found Find(std::string_view code) override;
  std::optional<RoomHome> PickHome(const RoomHome& self) override;
  void ReportLoad(const RoomHome& home, std::size_t rooms, std::size_t members) override;
  void Withdraw(const RoomHome& home) override;

  // Homes that may take rooms; PickHome chooses among these only.
  void AddHome(const RoomHome& home);
  void SetSpread(std::size_t spread) {
    std::lock_guard lock(mu_);
    spread_ = spread;
  }
  std::size_t CodeCount() const;

 private:
  struct Entry {
    RoomHome home;
    bool open = false;
    Clock::time_point claimedAt;
  };
  struct Load {
    RoomHome home;
    std::size_t rooms = 0, members = 0, pending = 0;
  };
  // Drops the entry when it is a claim past its grace.
  bool Lapsed(std::map<std::string, Entry, std::less<>>::iterator it, Clock::time_point now);
  Load* LoadOf(const RoomHome& home);

  mutable std::mutex mu_;
  Clock::duration grace_;
  std::size_t spread_;
  std::map<std::string, Entry, std::less<>> codes_;
  std::vector<Load> loads_;
};

}  // namespace qm
