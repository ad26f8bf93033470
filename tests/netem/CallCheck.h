// Compares the bots' remote-call tallies pairwise: what one bot sent another
// must be what that one applied from it, call for call and in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/netem/NetMatch.h"

namespace qm::test {

struct CallCheck {
  int pairs = 0, mismatches = 0;
  std::uint64_t calls = 0, dropped = 0;
  std::string detail;
  // Calls an honest bot refused from another: a check that honest play
  // trips (a cooldown or a reach too tight for the link) shows here.
  std::uint64_t refused = 0;
  std::string refusedDetail;
  // Refusals between a bot whose link was cut and the others: on its return
  // it sends again the calls of its silent time (a cast long past, a
  // start or a pickup of a master it no longer is), and its peers' calls
  // meet the moves it made alone. Those are refused by design.
  std::uint64_t refusedAcrossACut = 0;
};

// Bots that ever lost their room, and `except`, are left out: their room
// changed under them. `cut` names the bots whose links were cut. A bot that took its seat back is counted: what it
// missed was replayed, and what it sent meanwhile was sent again.
inline CallCheck CheckCalls(NetMatch& m, int except = -1, const std::vector<std::size_t>& cut = {}) {
  CallCheck c;
  auto counted = [&](std::size_t i) { return static_cast<int>(i) != except && m.SeatAt(i).roomsLost == 0; };
  auto wasCut = [&](std::size_t i) { return std::find(cut.begin(), cut.end(), i) != cut.end(); };
  auto seatOf = [&](std::int32_t actor) {
    for (std::size_t i = 0; i < m.Size(); ++i)
      if (m.Net(i).LocalActor() == actor) return i;
    return m.Size();
  };
  for (std::size_t s = 0; s < m.Size(); ++s) {
    if (!counted(s)) continue;
    c.dropped += TalliesOf(m.Net(s)).dropped;
    for (const auto& [sender, reasons] : TalliesOf(m.Net(s)).refusedFrom) {
      const bool acrossACut = wasCut(s) || wasCut(seatOf(sender));
      for (const auto& [reason, n] : reasons) {
        if (acrossACut) {
          c.refusedAcrossACut += n;
          continue;
        }
        c.refused += n;
        c.refusedDetail += "bot " + std::to_string(s) + ": " + std::to_string(n) + " x " + reason + " from actor " +
                           std::to_string(sender) + "; ";
      }
    }
    for (std::size_t r = 0; r < m.Size(); ++r) {
      if (r == s || !counted(r)) continue;
      const std::int32_t sa = m.Net(s).LocalActor(), ra = m.Net(r).LocalActor();
      if (sa == 0 || ra == 0) {
        c.mismatches++;
        c.detail += "bot " + std::to_string(s) + " or " + std::to_string(r) + " is not in the room; ";
        continue;
      }
      const auto& sentTo = TalliesOf(m.Net(s)).sentTo;
      const auto& receivedFrom = TalliesOf(m.Net(r)).receivedFrom;
      const CallTally sent = sentTo.count(ra) ? sentTo.at(ra) : CallTally{};
      const CallTally got = receivedFrom.count(sa) ? receivedFrom.at(sa) : CallTally{};
      c.pairs++;
      c.calls += got.count;
      if (sent == got) continue;
      c.mismatches++;
      c.detail += "bot " + std::to_string(s) + " sent " + std::to_string(sent.count) + " calls to bot " +
                  std::to_string(r) + ", which applied " + std::to_string(got.count) +
                  (sent.count == got.count ? " in another order" : "") + "; ";
    }
  }
  return c;
}

}  // namespace qm::test
