// A bot's link cut in the middle of a match, in virtual time: a short cut is
// ridden out by everyone; a long one drops the cut bot, the others finish
// as they would after a leaver, and the cut bot lands in its menu, is told
// why and gets back on the service once the link returns. When the cut bot
// is the host, the others play the match out all the same.
#include <gtest/gtest.h>

#include <algorithm>

#include "match/PlayerManager.h"
#include "menu/MenuUI.h"
#include "platform/ui/UIText.h"
#include "player/Player.h"
#include "tests/netem/CallCheck.h"
#include "tests/netem/NetMatch.h"

namespace qm::test {
namespace {

constexpr std::size_t kCut = 2;  // a bot that is not the master client
// ENet gives up on a silent peer after 5 s at the soonest.
constexpr double kLinkTimeout = 5;

NetMatchOptions CutMatch() {
  NetMatchOptions o;
  o.match.mode = 1;  // timed: it ends whatever the bots manage
  o.match.modeValue = 45;
  o.match.seed = 11;
  o.network = {.delay = 0.03, .jitter = 0.01, .seed = 6, .linkTimeout = kLinkTimeout};
  return o;
}

std::string StatusLine(NetMatch& m, std::size_t i) {
  World::Scope scope(m.World(i));
  MenuUI* menu = m.World(i).FindComponent<MenuUI>();
  return menu && menu->connectionStatus ? menu->connectionStatus->text : "<no menu>";
}

TEST(LinkCut, AThreeSecondCutMidMatchDropsNobody) {
  NetMatch match(CutMatch());
  ASSERT_TRUE(match.StepUntil([&] { return match.AllPlaying(); }, 60));
  match.StepSeconds(5);
  match.Network().Cut(match.SeatAt(kCut).host, true);
  match.StepSeconds(3);
  match.Network().Cut(match.SeatAt(kCut).host, false);
  EXPECT_TRUE(match.Playing(kCut));
  ASSERT_TRUE(match.StepUntil([&] { return match.ReportsDone(); }, 120)) << match.Summary(0).ToJson();
  match.StepSeconds(3);

  EXPECT_EQ(match.Summary(0).result, "won");
  for (std::size_t i = 0; i < match.Size(); ++i) {
    SCOPED_TRACE("bot " + std::to_string(i));
    EXPECT_EQ(match.SeatAt(i).disconnects, 0);
    EXPECT_TRUE(match.SeatAt(i).sawLeave.empty());
    EXPECT_EQ(match.Net(i).Members().size(), 4u);
    EXPECT_TRUE(match.Summary(i).SameOutcome(match.Summary(0))) << match.Summary(i).ToJson();
  }
  EXPECT_EQ(match.Network().Stats().linksTimedOut, 0u);
  const CallCheck calls = CheckCalls(match);
  EXPECT_EQ(calls.pairs, 12);
  EXPECT_EQ(calls.mismatches, 0) << calls.detail;
}

// On a server that keeps no seats, as before seats were kept.
TEST(LinkCut, ASixtySecondCutDropsTheBotWhichLandsInItsMenuAndReconnects) {
  NetMatchOptions options = CutMatch();
  options.server.maxSeatTtl = 0;
  NetMatch match(options);
  ASSERT_TRUE(match.StepUntil([&] { return match.AllPlaying(); }, 60));
  match.StepSeconds(5);
  const std::int32_t cutActor = match.Net(kCut).LocalActor();
  const double cutAt = match.Time();
  match.Network().Cut(match.SeatAt(kCut).host, true);

  // The link is given up once ENet would: the cut bot is told, and the
  // others see it leave, as they would a player who quit.
  ASSERT_TRUE(match.StepUntil([&] { return match.SeatAt(kCut).disconnects > 0; }, kLinkTimeout + 1));
  EXPECT_GE(match.Time() - cutAt, kLinkTimeout - 0.1);
  for (std::size_t i = 0; i < match.Size(); ++i) {
    if (i == kCut) continue;
    SCOPED_TRACE("bot " + std::to_string(i));
    const auto& left = match.SeatAt(i).sawLeave;
    EXPECT_TRUE(match.StepUntil([&] { return std::count(left.begin(), left.end(), cutActor) == 1; }, 1));
    EXPECT_EQ(match.SeatAt(i).disconnects, 0);
    EXPECT_EQ(match.Net(i).Members().size(), 3u);
  }
  EXPECT_EQ(match.Summary(kCut).result, "disconnected");
  ASSERT_TRUE(match.StepUntil([&] { return match.InMenu(kCut); }, 1)) << "the cut bot stayed in the match scene";
  EXPECT_EQ(StatusLine(match, kCut), MenuUI::kConnectionLostText);

  // The others carry on and finish; the cut bot keeps trying, and keeps
  // telling the player, while the cut lasts.
  ASSERT_TRUE(match.StepUntil([&] { return match.ReportsDone(kCut); }, 120)) << match.Summary(0).ToJson();
  EXPECT_EQ(match.Summary(0).result, "won");
  for (std::size_t i = 0; i < match.Size(); ++i) {
    if (i == kCut) continue;
    EXPECT_TRUE(match.Summary(i).SameOutcome(match.Summary(0))) << match.Summary(i).ToJson();
  }
  match.StepSeconds(static_cast<float>(cutAt + 60 - match.Time()));
  EXPECT_FALSE(match.Net(kCut).IsConnected());
  EXPECT_TRUE(match.InMenu(kCut));
  EXPECT_EQ(StatusLine(match, kCut), MenuUI::kConnectionLostText);

  // Back: the next try gets through (the back-off stops at 8 s, and a try
  // that started inside the cut fails after the link timeout).
  match.Network().Cut(match.SeatAt(kCut).host, false);
  ASSERT_TRUE(match.StepUntil([&] { return match.Net(kCut).IsConnected(); }, 8 + kLinkTimeout + 1));
  match.StepSeconds(0.5);
  EXPECT_EQ(StatusLine(match, kCut), "");
  EXPECT_EQ(match.Net(kCut).LinkLost(), nullptr);
  const CallCheck calls = CheckCalls(match, kCut);
  EXPECT_EQ(calls.mismatches, 0) << calls.detail;
}

// On a server that keeps no seats: the host's lost link is the host gone.
TEST(LinkCut, TheHostsLinkGivenUpMidMatchLeavesTheOthersPlayingItOutAndAgreeing) {
  constexpr std::size_t kHost = 0;
  NetMatchOptions options = CutMatch();
  options.server.maxSeatTtl = 0;
  NetMatch match(options);
  ASSERT_TRUE(match.StepUntil([&] { return match.AllPlaying(); }, 60));
  ASSERT_TRUE(match.Net(kHost).IsMasterClient());
  match.StepSeconds(5);
  match.Network().Cut(match.SeatAt(kHost).host, true);
  ASSERT_TRUE(match.StepUntil([&] { return match.SeatAt(kHost).disconnects > 0; }, kLinkTimeout + 1));
  // Within a second of the leave every remaining bot has its character back.
  ASSERT_TRUE(match.StepUntil([&] {
    for (std::size_t i = 1; i < match.Size(); ++i) {
      World::Scope scope(match.World(i));
      PlayerManager* pm = PlayerManager::inst;
      Player* mine = pm && pm->myplayer ? pm->myplayer->player.Get() : nullptr;
      if (!mine || mine->gameObject().removed() || !mine->Rebound()) return false;
    }
    return true;
  }, 1.5));
  for (std::size_t i = 1; i < match.Size(); ++i) EXPECT_TRUE(match.Playing(i)) << "bot " << i;

  ASSERT_TRUE(match.StepUntil([&] { return match.ReportsDone(static_cast<int>(kHost)); }, 120)) << match.Summary(1).ToJson();
  for (std::size_t i = 1; i < match.Size(); ++i) {
    SCOPED_TRACE("bot " + std::to_string(i));
    EXPECT_EQ(match.Summary(i).result, "won") << match.Summary(i).ToJson();
    EXPECT_TRUE(match.Summary(i).SameOutcome(match.Summary(1))) << match.Summary(i).ToJson();
  }
  EXPECT_EQ(match.Summary(kHost).result, "disconnected");
  const CallCheck calls = CheckCalls(match, kHost);
  EXPECT_EQ(calls.mismatches, 0) << calls.detail;
}

}  // namespace
}  // namespace qm::test
