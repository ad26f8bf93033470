// The kill counts a match was won on, as the master client saw them when it
// decided the win. Sent with the win so that every client shows the same
// counts, whatever credits were still on their way.
//
// Byte form (carried as the one argument of "SetFinalScores"): the entry
// count as a varint, then per entry the player id and the kill count, each
// a zig-zag varint. The reader takes bytes from peers: at most kMaxEntries
// entries, ids 0 or more, each id once, nothing after the last entry.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/multiplayer/NetValue.h"

namespace qm {

struct FinalScore {
  std::int32_t playerId = 0;
  std::int32_t kills = 0;
  bool operator==(const FinalScore&) const = default;
};

class FinalScores {
 public:
  static constexpr std::size_t kMaxEntries = 64;

  static Bytes Write(const std::vector<FinalScore>& scores);
  // None when the bytes are not exactly such a table.
  static std::optional<std::vector<FinalScore>> Read(const Bytes& bytes);
};

}  // namespace qm
