// The one-line record of how a match ended, as a headless run prints it:
//   {"room":"ABCDE","map":"Arena","mode":"score","target":5,"result":"won",
//    "winner":{"playerId":0,"name":"Bot 1","kills":5},
//    "players":[{"playerId":0,"actor":1,"name":"Bot 1","kills":5},...],
//    "seconds":83.4}
// result is "won", "host-left", "alone", "disconnected" (this client's link
// was lost mid-match) or "timeout"; winner is null unless won.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qm {

struct MatchSummary {
  struct Entry {
    int playerId = 0;
    int actor = 0;
    std::string name;
    int kills = 0;
    bool operator==(const Entry&) const = default;
  };

  std::string room, map, mode = "score";
  int target = 0;
  std::string result;
  std::optional<Entry> winner;
  std::vector<Entry> players;
  float seconds = 0;  // of match time, from the start to the end

  std::string ToJson() const;
  // Same winner and kills (clients' clocks may differ by a frame or so).
  bool SameOutcome(const MatchSummary& o) const;
};

}  // namespace qm
