// Whole matches played by bots in one process, in virtual time.
#include <gtest/gtest.h>

#include "app/bots/BotController.h"
#include "app/bots/HeadlessMatch.h"
#include "app/bots/MatchReport.h"
#include "app/game/GameContent.h"
#include "platform/engine/Log.h"
#include "platform/resources/Resources.h"

namespace qm {
namespace {

std::shared_ptr<const GameContent> Content() {
  static std::shared_ptr<const GameContent> content = [] {
    auto c = std::make_shared<GameContent>();
    Log log("content");
    EXPECT_TRUE(LoadGameContent(Resources(), log, *c));
    return c;
  }();
  return content;
}

HeadlessMatchOptions Options(int bots, std::string map, int target, std::uint64_t seed) {
  HeadlessMatchOptions o;
  o.bots = bots;
  o.map = std::move(map);
  o.mode = 0;
  o.modeValue = target;
  o.seed = seed;
  o.timeout = 400;
  return o;
}

TEST(BotMatch, FourBotsEndAScoreMatchByKillsOnEveryMap) {
  for (const char* map : {"Arena", "Pit", "Roof", "Towers"}) {
    SCOPED_TRACE(map);
    HeadlessMatch match(Options(4, map, 3, 7), Content());
    ASSERT_TRUE(match.Run()) << "no win within " << match.SimulatedSeconds() << " simulated seconds: "
                             << match.Summary().ToJson();
    const MatchSummary& s = match.Summary();
    std::printf("%s\n", s.ToJson().c_str());
    EXPECT_EQ(s.result, "won");
    ASSERT_TRUE(s.winner.has_value());
    EXPECT_GE(s.winner->kills, 3);
    EXPECT_EQ(s.players.size(), 4u);
    EXPECT_LT(s.seconds, 180) << "the bots stall instead of fighting";
    EXPECT_TRUE(match.AllAgree()) << "the clients counted the match differently";
    int casts = 0, jumps = 0;
    for (std::size_t i = 0; i < match.BotCount(); ++i)
      casts += match.PartsAt(i).controller->Casts(), jumps += match.PartsAt(i).controller->Jumps();
    EXPECT_GT(casts, 3);
    EXPECT_GT(jumps, 0);
  }
}

TEST(BotMatch, SameSeedGivesTheSameMatch) {
  std::string first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    HeadlessMatch match(Options(2, "Arena", 1, 5), Content());
    match.Run();
    ASSERT_FALSE(match.Summary().result.empty());
    if (run == 0) first = match.Summary().ToJson();
    else EXPECT_EQ(match.Summary().ToJson(), first);
  }
}

TEST(BotMatch, RunOutOfTimeEndsEveryReportWithTimeout) {
  HeadlessMatchOptions o = Options(2, "Arena", 50, 3);
  o.timeout = 15;  // the set-up and a few seconds of play, far from 50 kills
  HeadlessMatch match(o, Content());
  EXPECT_FALSE(match.Run());
  for (std::size_t i = 0; i < match.BotCount(); ++i) {
    SCOPED_TRACE("bot " + std::to_string(i));
    EXPECT_EQ(match.PartsAt(i).report->Summary().result, "timeout");
    EXPECT_FALSE(match.PartsAt(i).report->Summary().winner.has_value());
  }
  EXPECT_NE(match.Summary().ToJson().find("\"result\":\"timeout\",\"winner\":null"), std::string::npos);
}

}  // namespace
}  // namespace qm
