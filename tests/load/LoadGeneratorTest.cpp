// A load split over processes is only as good as the merge of their
// figures: ratios and percentiles must come from the whole load, not from
// averaging the parts.
#include <gtest/gtest.h>

#include "app/load/LoadGenerator.h"

namespace qm::test {
namespace {

// Leaves the delivery ratio, rates, errors, holds and beyond at their defaults; a test that needs
// other figures overwrites them on the returned share. A merged ratio therefore has to come from
// expected and delivered.
LoadShare Share(int players, std::uint64_t expected, std::uint64_t delivered, std::vector<float> latencies) {
  LoadShare s;
  s.report.players = players;
  s.report.ready = players;
  s.report.expected = expected;
  s.report.delivered = delivered;
  s.latencies = std::move(latencies);
  return s;
}

std::vector<float> Repeat(float v, int n) { return std::vector<float>(static_cast<std::size_t>(n), v); }

TEST(MergeShares, DeliveryRatioAndPercentilesComeFromTheWholeLoad) {
  struct Case {
    const char* name;
    std::vector<LoadShare> shares;
    double ratio, p50, p99;
  };
  std::vector<float> slowTail = Repeat(1.0f, 98);
  // With the first part's 100 ones the merged list holds 198 ones and two 40s, so p99 must take
  // the 199th value in order. Taking the 198th would give 1 and hide the tail.
  slowTail.insert(slowTail.end(), {40.0f, 40.0f});
  std::vector<Case> cases;
  // Averaging the two ratios would say 0.55.
  cases.push_back({"unequal parts", {Share(4, 1000, 1000, Repeat(1, 10)), Share(4, 10, 1, Repeat(1, 1))}, 1001.0 / 1010, 1, 1});
  // Averaging the two p99s would say 20.5; the whole load's slowest 1 % are all in the second part.
  cases.push_back({"tail in one part", {Share(4, 100, 100, Repeat(1.0f, 100)), Share(4, 100, 100, slowTail)}, 1.0, 1, 40});
  // The latencies are out of order, so a percentile read without sorting would be wrong.
  cases.push_back({"one part", {Share(4, 50, 25, {3, 1, 2})}, 0.5, 2, 3});
  // Zero expected has to give ratio 0 instead of 0 / 0, which is NaN and equals nothing; empty
  // latency lists have to give percentiles of 0.
  cases.push_back({"nothing expected", {Share(4, 0, 0, {}), Share(4, 0, 0, {})}, 0, 0, 0});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadReport r = MergeShares(c.shares);
    EXPECT_DOUBLE_EQ(r.deliveryRatio, c.ratio);
    EXPECT_FLOAT_EQ(r.latencyP50Ms, c.p50);
    EXPECT_FLOAT_EQ(r.latencyP99Ms, c.p99);
  }
}

TEST(MergeShares, CountsAndRatesAddUpAndBytesPerPlayerAreWeightedByPlayers) {
  std::vector<LoadShare> shares{Share(12, 300, 270, {1, 2}), Share(4, 100, 90, {5})};
  // Makes ready differ from players, so that weighting by the wrong one shows: by players, bytes
  // down come to 20000 / 16 = 1250, by ready to 18000 / 14, about 1286, and a plain mean would say
  // 1500.
  shares[0].report.ready = 10;
  shares[0].report.sent = 100;
  shares[1].report.sent = 33;
  shares[0].report.msgsOutPerSec = 200;
  shares[1].report.msgsOutPerSec = 66;
  shares[0].report.datagramsInPerSec = 500;
  shares[1].report.datagramsInPerSec = 150;
  shares[0].report.bytesDownPerPlayer = 1000;
  shares[1].report.bytesDownPerPlayer = 2000;
  shares[0].report.wireBytesUpPerPlayer = 800;
  shares[1].report.wireBytesUpPerPlayer = 400;
  shares[0].report.seconds = 8.01;
  shares[1].report.seconds = 8.02;
  shares[0].report.latencyMaxMs = 2;
  shares[1].report.latencyMaxMs = 5;
  shares[1].report.errors = 2;
  shares[1].report.firstError = "disconnected";

  LoadReport r = MergeShares(shares);
  EXPECT_EQ(r.players, 16);
  EXPECT_EQ(r.ready, 14);
  EXPECT_EQ(r.sent, 133u);
  EXPECT_EQ(r.expected, 400u);
  EXPECT_EQ(r.delivered, 360u);
  EXPECT_DOUBLE_EQ(r.msgsOutPerSec, 266);
  EXPECT_DOUBLE_EQ(r.datagramsInPerSec, 650);
  EXPECT_DOUBLE_EQ(r.bytesDownPerPlayer, (12 * 1000.0 + 4 * 2000.0) / 16);
  EXPECT_DOUBLE_EQ(r.wireBytesUpPerPlayer, (12 * 800.0 + 4 * 400.0) / 16);
  EXPECT_DOUBLE_EQ(r.seconds, 8.02);
  EXPECT_FLOAT_EQ(r.latencyMaxMs, 5);
  EXPECT_EQ(r.errors, 2u);
  EXPECT_EQ(r.firstError, "disconnected");
}

TEST(SplitRelayLatency, TheHoldEndsAtTheReceiversPlaceAndTheRestIsLoad) {
  // 50 ms tick: 50 places a millisecond apart; peer 7's place in the tick
  // that starts at 20 s is 20.013, peer 30's 20.020.
  struct Case {
    const char* name;
    std::uint32_t peer;
    double tick, sent, received, hold, beyond;
  };
  // Hold runs from the send to the receiver's next place, and beyond is what remains. Sent at
  // 20.001 to peer 7, the wait ends at 20.013: 0.012 held, 0.0005 beyond. Sent at 20.0135, the
  // next place would be 20.063, later than the receipt at 20.0139, so nothing counts as held and
  // all 0.0004 is beyond.
  const Case cases[] = {
      {"held to its place, then a little load", 7, 0.05, 20.001, 20.0135, 0.012, 0.0005},
      {"sent at its place exactly", 7, 0.05, 20.013, 20.0131, 0, 0.0001},
      {"read after its place passed: a tick late", 7, 0.05, 20.0129, 20.0632, 0.0001, 0.0502},
      {"left in the step that served its place, before it", 7, 0.05, 20.0135, 20.0139, 0, 0.0004},
      {"no tick: all of it is latency", 7, 0, 20.0, 20.003, 0, 0.003},
      {"another peer, another place", 30, 0.05, 20.001, 20.021, 0.019, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RelaySplit s = SplitRelayLatency(c.peer, c.tick, c.sent, c.received);
    EXPECT_NEAR(s.hold, c.hold, 1e-9);
    EXPECT_NEAR(s.beyond, c.beyond, 1e-9);
    EXPECT_NEAR(s.hold + s.beyond, c.received - c.sent, 1e-9);
  }
}

TEST(MergeShares, HoldsAndTheLatencyBeyondThemComeFromTheWholeLoad) {
  // Every total is 25 ms, as 24 + 1, 20 + 5 or 1 + 24, so the latency percentiles alone would show
  // no difference between the samples.
  std::vector<LoadShare> shares{Share(4, 100, 100, Repeat(25, 100)), Share(4, 100, 100, Repeat(25, 100))};
  shares[0].holds = Repeat(24, 100);
  shares[0].beyond = Repeat(1, 100);
  shares[1].holds = Repeat(20, 98);
  shares[1].holds.insert(shares[1].holds.end(), {1, 1});
  shares[1].beyond = Repeat(5, 98);
  shares[1].beyond.insert(shares[1].beyond.end(), {24, 24});
  const LoadReport r = MergeShares(shares);
  EXPECT_FLOAT_EQ(r.beyondP50Ms, 5);   // the 101st of 200
  EXPECT_FLOAT_EQ(r.beyondP99Ms, 24);  // the slowest 1 % are the second part's two
  EXPECT_FLOAT_EQ(r.beyondMaxMs, 24);
  // Sorted, the holds are two 1s, 98 20s and 100 24s; the 101st is the first 24, while the 100th
  // would still be 20.
  EXPECT_FLOAT_EQ(r.holdP50Ms, 24);
  EXPECT_FLOAT_EQ(r.holdP99Ms, 24);
}

}  // namespace
}  // namespace qm::test
