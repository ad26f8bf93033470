// What a client did with the remote calls and peer messages that passed
// through it, for whoever wants to check it from outside (tests and bot
// processes install CallTallies); a game has no observer and pays nothing.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/multiplayer/NetValue.h"

namespace qm {

class NetClient;

class CallObserver {
 public:
  virtual ~CallObserver() = default;
  // A call this client sent that will reach `receiver`.
  virtual void CallSent(std::int32_t /*receiver*/, std::int32_t /*view*/, std::string_view /*method*/,
                        const NetArgs& /*args*/) {}
  // A call that arrived from `sender`, before it is checked or applied.
  virtual void CallReceived(std::int32_t /*sender*/, std::int32_t /*view*/, std::string_view /*method*/,
                            const NetArgs& /*args*/) {}
  // An arrived call for a view or sender no longer here.
  virtual void CallDropped() {}
  // A call, property write or creation from `sender` the filter or a check
  // refused.
  virtual void Refused(std::int32_t /*sender*/, const std::string& /*reason*/) {}
};

// Remote calls counted per member of the room, so two clients can check
// that every call one sent the other was applied there once and in order:
// the sender's tally for a receiver matches the receiver's tally for it.
// The digest runs over each call's view, name and argument kinds in order.
// The digests before the last kHistory calls are kept too, so a receiver
// that left while the sender's last calls were on their way can still be
// checked: what it applied must be a prefix of what was sent.
struct CallTally {
  static constexpr std::size_t kHistory = 32;
  std::uint64_t count = 0;
  std::uint64_t digest = 0;
  void Add(std::int32_t view, std::string_view method, const NetArgs& args);
  // The digest after the first `n` calls, when n is within kHistory of count.
  std::optional<std::uint64_t> DigestAt(std::uint64_t n) const;
  bool operator==(const CallTally& o) const { return count == o.count && digest == o.digest; }

 private:
  std::array<std::uint64_t, kHistory> earlier_{};  // digest at count c in slot c % kHistory
};

struct CallCounters {
  std::map<std::int32_t, CallTally> sentTo;        // by receiving actor
  std::map<std::int32_t, CallTally> receivedFrom;  // by sending actor; applied in arrival order
  std::uint64_t dropped = 0;  // arrived for a view or sender no longer here
  // Calls, property writes and creations the filter or a check refused,
  // in all and by reason.
  std::uint64_t refused = 0;
  std::map<std::string, std::uint64_t> refusedBy;
  std::map<std::int32_t, std::map<std::string, std::uint64_t>> refusedFrom;  // by sending actor, then reason
};

class CallTallies : public CallObserver {
 public:
  void CallSent(std::int32_t receiver, std::int32_t view, std::string_view method, const NetArgs& args) override {
    counts_.sentTo[receiver].Add(view, method, args);
  }
  void CallReceived(std::int32_t sender, std::int32_t view, std::string_view method, const NetArgs& args) override {
    counts_.receivedFrom[sender].Add(view, method, args);
  }
  void CallDropped() override { counts_.dropped++; }
  void Refused(std::int32_t sender, const std::string& reason) override {
    counts_.refused++;
    counts_.refusedBy[reason]++;
    counts_.refusedFrom[sender][reason]++;
  }
  // Since it was installed; actor numbers are those of the room then.
  const CallCounters& Counts() const { return counts_; }

 private:
  CallCounters counts_;
};

// Installs fresh tallies on the client (replacing any observer) and
// returns them; they live as long as the client.
CallTallies& InstallCallTallies(NetClient& net);
// The client's tallies; empty ones when none are installed.
const CallCounters& TalliesOf(const NetClient& net);

}  // namespace qm
