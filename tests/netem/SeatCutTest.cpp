// Links cut in virtual time on a server that keeps seats: mid-match, in the
// countdown and in the win's hang time, of the master and of others, one
// or two at once. A bot whose link comes back within the seat's time to
// live takes its seat back and finishes the same match as everyone else,
// having applied every call once and in order; nobody is sent to the menu
// early. Past the time to live the cut bot's seat ends: it lands in its
// menu and the others finish without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "match/GameManager.h"
#include "tests/netem/CallCheck.h"
#include "tests/netem/NetMatch.h"

namespace qm::test {
namespace {

constexpr double kLinkTimeout = 5;
constexpr float kSeatTtl = 60;
// After the cut ends: the client's back-off (at most 8 s) and a try begun
// inside the cut failing after the link timeout.
constexpr float kBackWithin = 8 + kLinkTimeout + 2;

// MidMatch: 5 s into play; BeforeTheEnd: 20 s before the timed end.
enum class When { MidMatch, Countdown, BeforeTheEnd, WinHang };

struct SeatCut {
  const char* name;
  std::vector<std::size_t> cut;  // bot 0 hosts and is the master
  When when;
  float seconds;
  float seatTtl = kSeatTtl;  // the server's cap on the room's time to live
};

std::ostream& operator<<(std::ostream& os, const SeatCut& c) { return os << c.name; }

const SeatCut kCases[] = {
    {"Other15sMidMatch", {2}, When::MidMatch, 15},
    {"Other45sMidMatch", {2}, When::MidMatch, 45},
    {"Master15sMidMatch", {0}, When::MidMatch, 15},
    {"Master45sMidMatch", {0}, When::MidMatch, 45},
    {"OtherPastTheSeatsTime", {2}, When::MidMatch, 30, 20},
    {"MasterAndOtherAtOnce", {0, 2}, When::MidMatch, 20},
    {"MasterInTheCountdown", {0}, When::Countdown, 15},
    {"MasterAcrossTheTimedEnd", {0}, When::BeforeTheEnd, 30},
    {"OtherInTheCountdown", {1}, When::Countdown, 15},
    {"OtherInTheWinsHangTime", {3}, When::WinHang, 15},
    {"MasterInTheWinsHangTime", {0}, When::WinHang, 15},
};

class SeatCutTest : public ::testing::TestWithParam<SeatCut> {};

GameState StateOf(NetMatch& m, std::size_t i) {
  World::Scope scope(m.World(i));
  return GameManager::inst ? GameManager::inst->gameState : GameState::Initiation;
}

TEST_P(SeatCutTest, EveryoneFinishesTheSameMatch) {
  const SeatCut& c = GetParam();
  const bool seatEnds = c.seconds + 1 > c.seatTtl + kLinkTimeout;
  NetMatchOptions o;
  o.match.mode = 1;  // timed: it ends whatever the bots manage
  o.match.modeValue = 90;
  o.match.seed = 5;
  o.network = {.delay = 0.03, .jitter = 0.01, .seed = 9, .linkTimeout = kLinkTimeout};
  o.server.maxSeatTtl = c.seatTtl;
  NetMatch match(o);
  auto isCut = [&](std::size_t i) { return std::find(c.cut.begin(), c.cut.end(), i) != c.cut.end(); };

  switch (c.when) {
    case When::MidMatch:
      ASSERT_TRUE(match.StepUntil([&] { return match.AllPlaying(); }, 60));
      match.StepSeconds(5);
      break;
    case When::Countdown:
      ASSERT_TRUE(match.StepUntil([&] {
        if (!match.AllJoined()) return false;
        for (std::size_t i = 0; i < match.Size(); ++i)
          if (StateOf(match, i) != GameState::PreGame) return false;
        return true;
      }, 60));
      break;
    case When::BeforeTheEnd:
      ASSERT_TRUE(match.StepUntil([&] {
        if (!match.AllPlaying()) return false;
        World::Scope scope(match.World(c.cut[0]));
        return GameManager::inst->TimeRemaining() < 20;
      }, 180));
      break;
    case When::WinHang:
      // The win has reached everyone: a master cut in the frame of its own
      // win loses it with the link, and the next master decides afresh
      // with the kill credits it has by then.
      ASSERT_TRUE(match.StepUntil([&] {
        if (!match.AllJoined()) return false;
        for (std::size_t i = 0; i < match.Size(); ++i)
          if (StateOf(match, i) != GameState::EndGame) return false;
        return true;
      }, 180));
      break;
  }
  std::vector<std::int32_t> cutActors;
  for (std::size_t i : c.cut) {
    ASSERT_TRUE(match.Net(i).Seat()) << "bot " << i << " holds no seat to keep";
    cutActors.push_back(match.Net(i).LocalActor());
    match.Network().Cut(match.SeatAt(i).host, true);
  }
  match.StepSeconds(c.seconds);
  for (std::size_t i : c.cut) match.Network().Cut(match.SeatAt(i).host, false);
  for (std::size_t i : c.cut) {
    if (seatEnds) break;
    ASSERT_TRUE(match.StepUntil([&] { return match.SeatAt(i).resumes == 1; }, kBackWithin)) << "bot " << i;
  }
  ASSERT_TRUE(match.StepUntil([&] { return match.ReportsDone(); }, 180)) << match.Summary(0).ToJson();
  match.StepSeconds(3);

  const std::size_t judge = isCut(0) && seatEnds ? 1 : 0;
  EXPECT_EQ(match.Summary(judge).result, "won") << match.Summary(judge).ToJson();
  for (std::size_t i = 0; i < match.Size(); ++i) {
    SCOPED_TRACE("bot " + std::to_string(i));
    const NetMatch::Seat& seat = match.SeatAt(i);
    if (isCut(i) && seatEnds) {
      EXPECT_EQ(match.Summary(i).result, "disconnected") << match.Summary(i).ToJson();
      EXPECT_EQ(seat.resumes, 0);
      EXPECT_TRUE(match.InMenu(i));
      continue;
    }
    EXPECT_TRUE(match.Summary(i).SameOutcome(match.Summary(judge))) << match.Summary(i).ToJson();
    EXPECT_EQ(seat.roomsLost, 0);
    EXPECT_EQ(seat.resumes, isCut(i) ? 1 : 0);
    for (std::int32_t actor : cutActors) {
      if (actor == match.Net(i).LocalActor()) continue;
      // Each cut member was seen inactive once, then back, or gone.
      EXPECT_EQ(std::count(seat.sawInactive.begin(), seat.sawInactive.end(), actor), 1) << "actor " << actor;
      const auto& after = seatEnds ? seat.sawLeave : seat.sawResumed;
      EXPECT_EQ(std::count(after.begin(), after.end(), actor), 1) << "actor " << actor;
    }
    if (!seatEnds) {
      EXPECT_TRUE(seat.sawLeave.empty());
    }
    EXPECT_EQ(match.Net(i).Members().size(), seatEnds ? match.Size() - c.cut.size() : match.Size());
  }
  const CallCheck calls = CheckCalls(match, -1, c.cut);
  const int counted = static_cast<int>(seatEnds ? match.Size() - c.cut.size() : match.Size());
  EXPECT_EQ(calls.pairs, counted * (counted - 1));
  EXPECT_EQ(calls.mismatches, 0) << calls.detail;
  EXPECT_EQ(calls.refused, 0u) << calls.refusedDetail;
  if (calls.refusedAcrossACut) std::cout << "refused across the cut: " << calls.refusedAcrossACut << "\n";
}

INSTANTIATE_TEST_SUITE_P(Cuts, SeatCutTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SeatCut>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace qm::test
