// Four-bot matches over the link profiles the game must survive, from clean
// to 20% loss: the match finishes, every client agrees on the winner and the
// kills, nobody is dropped at 10% loss or less, and every remote call a bot
// sent another was applied there exactly once and in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <vector>

#include "tests/netem/CallCheck.h"
#include "tests/netem/NetMatch.h"

namespace qm::test {
namespace {

struct Profile {
  const char* name;
  MemoryNetworkOptions link;
  bool mayDisconnect;
};

// One-way figures for every datagram between a bot and the server; ENet
// gives up on a silent peer after 5 to 30 s, here after 10.
const Profile kProfiles[] = {
    {"clean", {.linkTimeout = 10}, false},
    {"loss1_25ms_reorder1", {.delay = 0.025, .loss = 0.01, .seed = 2, .reorder = 0.01, .linkTimeout = 10}, false},
    {"loss5_50ms", {.delay = 0.05, .loss = 0.05, .seed = 3, .linkTimeout = 10}, false},
    {"loss10_100ms_jitter20", {.delay = 0.08, .jitter = 0.04, .loss = 0.10, .seed = 4, .linkTimeout = 10}, false},
    {"loss20_100ms", {.delay = 0.1, .loss = 0.20, .seed = 5, .linkTimeout = 10}, true},
};

void PrintTo(const Profile& p, std::ostream* os) { *os << p.name; }

class LinkProfile : public ::testing::TestWithParam<Profile> {};

TEST_P(LinkProfile, FourBotsFinishAgreeAndApplyEveryCallOnce) {
  const Profile& p = GetParam();
  const auto wallStart = std::chrono::steady_clock::now();
  NetMatchOptions o;
  // A timed match ends whatever the bots manage, so a slow fight on a bad
  // link cannot stall the table.
  o.match.mode = 1;
  o.match.modeValue = 40;
  o.match.seed = 7;
  o.network = p.link;
  NetMatch match(o);
  // Calls for views that are gone, as each bot stood when its match ended:
  // later ones are the last calls of a peer whose end had not come yet,
  // landing after this bot left the match's scene.
  std::vector<std::optional<std::uint64_t>> droppedInMatch(static_cast<std::size_t>(o.match.bots));
  auto done = [&] {
    for (std::size_t i = 0; i < match.Size(); ++i)
      if (!droppedInMatch[i] && match.SeatAt(i).bot.parts.report->Done())
        droppedInMatch[i] = TalliesOf(match.Net(i)).dropped;
    return match.ReportsDone();
  };
  ASSERT_TRUE(match.StepUntil(done, 150))
      << "no end within 150 simulated seconds; the host has " << match.Summary(0).ToJson();
  // What is still on the way lands before the tallies are compared.
  match.StepSeconds(3);

  const MatchSummary& host = match.Summary(0);
  EXPECT_EQ(host.result, "won") << host.ToJson();
  int disconnects = 0;
  for (std::size_t i = 0; i < match.Size(); ++i) {
    SCOPED_TRACE("bot " + std::to_string(i));
    disconnects += match.SeatAt(i).disconnects;
    if (!p.mayDisconnect) {
      EXPECT_EQ(match.SeatAt(i).disconnects, 0);
      EXPECT_TRUE(match.SeatAt(i).sawLeave.empty());
    }
    if (match.SeatAt(i).disconnects == 0) {
      EXPECT_TRUE(match.Summary(i).SameOutcome(host)) << match.Summary(i).ToJson();
    }
  }
  const CallCheck calls = CheckCalls(match);
  EXPECT_GT(calls.pairs, 0);
  EXPECT_EQ(calls.mismatches, 0) << calls.detail;
  for (std::size_t i = 0; i < match.Size(); ++i) {
    if (match.SeatAt(i).roomsLost > 0) continue;
    EXPECT_EQ(droppedInMatch[i].value_or(0), 0u) << "bot " << i;
  }
  EXPECT_EQ(calls.refused, 0u) << calls.refusedDetail;

  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const MemoryNetworkStats& n = match.Network().Stats();
  std::printf(
      "profile %s: result %s, match %.1f s (simulated %.1f s, wall %.1f s), disconnects %d, calls %llu over %d "
      "pairs, %llu for views gone (after the end), reliable tries lost %llu, unreliable lost %llu, reordered %llu, stale %llu\n",
      p.name, host.result.c_str(), host.seconds, match.Time(), wall, disconnects,
      static_cast<unsigned long long>(calls.calls), calls.pairs, static_cast<unsigned long long>(calls.dropped),
      static_cast<unsigned long long>(n.reliableLost), static_cast<unsigned long long>(n.unreliableLost),
      static_cast<unsigned long long>(n.reordered), static_cast<unsigned long long>(n.staleDropped));
}

INSTANTIATE_TEST_SUITE_P(Profiles, LinkProfile, ::testing::ValuesIn(kProfiles),
                         [](const ::testing::TestParamInfo<Profile>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace qm::test
