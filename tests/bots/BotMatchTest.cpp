// Whole matches played by bots in one process, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/bots/BotController.h"
#include "app/bots/HeadlessMatch.h"
#include "app/bots/MatchReport.h"
#include "match/PickupManager.h"
#include "match/PlayerManager.h"
#include "platform/multiplayer/NetClient.h"
#include "player/Player.h"
#include "player/PlayerAttack.h"
#include "player/PlayerMove.h"
#include "spells/SpellManager.h"
#include "tests/common/SharedContent.h"

namespace qm {
namespace {

using test::SharedContent;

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
    HeadlessMatch match(Options(4, map, 3, 7), SharedContent());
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
    // No bot refused another's call: the checks on casts, hits, stuns,
    // deaths and respawns never trip on honest play.
    for (std::size_t i = 0; i < match.BotCount(); ++i)
      for (const auto& line : match.BotWorldAt(i).GetLog().Lines())
        EXPECT_EQ(line.text.find("is dropped"), std::string::npos) << "bot " << i << ": " << line.text;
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
    HeadlessMatch match(Options(2, "Arena", 1, 5), SharedContent());
    match.Run();
    ASSERT_FALSE(match.Summary().result.empty());
    if (run == 0) first = match.Summary().ToJson();
    else EXPECT_EQ(match.Summary().ToJson(), first);
  }
}

TEST(BotMatch, RunOutOfTimeEndsEveryReportWithTimeout) {
  HeadlessMatchOptions o = Options(2, "Arena", 50, 3);
  o.timeout = 15;  // the set-up and a few seconds of play, far from 50 kills
  HeadlessMatch match(o, SharedContent());
  EXPECT_FALSE(match.Run());
  for (std::size_t i = 0; i < match.BotCount(); ++i) {
    SCOPED_TRACE("bot " + std::to_string(i));
    EXPECT_EQ(match.PartsAt(i).report->Summary().result, "timeout");
    EXPECT_FALSE(match.PartsAt(i).report->Summary().winner.has_value());
  }
  EXPECT_NE(match.Summary().ToJson().find("\"result\":\"timeout\",\"winner\":null"), std::string::npos);
}

Player* Character(World& w) {
  World::Scope scope(w);
  PlayerManager* pm = PlayerManager::inst;
  return pm && pm->myplayer ? pm->myplayer->player.Get() : nullptr;
}

// The bot of seat `i` stops driving its character.
void StandStill(HeadlessMatch& match, std::size_t i) {
  World::Scope scope(match.BotWorldAt(i));
  match.PartsAt(i).controller->SetEnabled(false);
}

// Plays until the match has run `seconds`, with the host's pickups off from
// the moment its pickup manager exists, so a spell given later stays the
// bot's only one. False when the match did not get that far.
bool PlayWithoutPickups(HeadlessMatch& match, float seconds) {
  World& host = match.BotWorldAt(0);
  bool pickupsOff = false;
  for (int i = 0; i < 50 * 120 && match.MatchSeconds() < seconds; ++i) {
    match.Step();
    World::Scope scope(host);
    if (PickupManager* pm = PickupManager::inst; pm && !pickupsOff) pm->SetEnabled(false), pickupsOff = true;
  }
  return pickupsOff && match.MatchSeconds() >= seconds;
}

TEST(BotMatch, ABotPutOnAnotherCharactersHeadStepsOffOntoTheMap) {
  HeadlessMatch match(Options(2, "Arena", 50, 11), SharedContent());
  for (int i = 0; i < 50 * 120 && match.MatchSeconds() < 2; ++i) match.Step();
  ASSERT_GE(match.MatchSeconds(), 2) << "the match did not start";
  World& climber = match.BotWorldAt(0);
  World& standing = match.BotWorldAt(1);
  StandStill(match, 1);  // a character that stays put
  for (int i = 0; i < 50; ++i) match.Step();
  Player* below = Character(standing);
  Player* me = Character(climber);
  ASSERT_TRUE(below && me);
  Vec3 head = below->transform().position() + Vec3{0, 0.85f, 0};
  {
    World::Scope scope(climber);
    me->Teleport(head);
  }
  float floorY = head.y - 0.85f;
  bool off = false;
  for (int i = 0; i < 50 * 5 && !off; ++i) {
    match.Step();
    World::Scope scope(climber);
    Vec3 p = me->transform().position();
    off = me->move->grounded && std::fabs(p.y - floorY) < 0.1f && std::fabs(p.x - below->transform().position().x) > 0.6f;
  }
  EXPECT_TRUE(off) << "still on the other character's head, or nowhere on the floor";
}

TEST(BotMatch, AnUnarmedBotWithNothingToFetchFallsOffTheMapForANewSpell) {
  HeadlessMatch match(Options(2, "Roof", 50, 5), SharedContent());
  World& host = match.BotWorldAt(0);
  ASSERT_TRUE(PlayWithoutPickups(match, 0.5f)) << "the match did not start";
  StandStill(match, 1);  // nobody else about
  Player* me = Character(host);
  ASSERT_NE(me, nullptr);
  {
    World::Scope scope(host);
    me->attack->GiveSpell(SpellManager::inst->GetSpell("Mend"));
  }
  bool died = false;
  for (int i = 0; i < 50 * 40 && !died; ++i) {
    match.Step();
    died = me->curState == PlayerState::Dead;
  }
  EXPECT_TRUE(died) << "kept a spell that hurts nobody with no way to another";
}

TEST(BotMatch, AShooterFindsTheLineOfFireOfATargetOnAHigherLedge) {
  HeadlessMatch match(Options(2, "Arena", 50, 9), SharedContent());
  World& shooter = match.BotWorldAt(0);
  ASSERT_TRUE(PlayWithoutPickups(match, 1)) << "the match did not start";
  World& target = match.BotWorldAt(1);
  for (int i = 0; i < 50 && !match.PartsAt(0).controller->Nav().Built(); ++i) match.Step();
  const BotNav& nav = match.PartsAt(0).controller->Nav();
  ASSERT_TRUE(nav.Built());
  Player* me = Character(shooter);
  Player* them = Character(target);
  ASSERT_TRUE(me && them);
  // The highest ledge away from the map's sides (the top ledge, not a wall's top).
  std::optional<BotCell> mine = nav.StandingCellOf(me->transform().position());
  ASSERT_TRUE(mine.has_value());
  int left = mine->x, right = mine->x;
  for (BotCell c : nav.Nodes()) left = std::min(left, c.x), right = std::max(right, c.x);
  int top = mine->y;
  for (BotCell c : nav.Nodes())
    if (c.x > left + 1 && c.x < right - 1) top = std::max(top, c.y);
  ASSERT_GE(top, mine->y + 4);
  std::vector<BotCell> ledge;
  for (BotCell c : nav.Nodes())
    if (c.y == top && c.x > left + 1 && c.x < right - 1) ledge.push_back(c);
  BotCell high = ledge[ledge.size() / 2];
  StandStill(match, 1);
  for (int i = 0; i < 50; ++i) match.Step();  // its run comes to a stop
  {
    World::Scope scope(target);
    them->Teleport(nav.CentreOf(high));
  }
  for (int i = 0; i < 25; ++i) match.Step();
  ASSERT_LT(Distance(them->transform().position(), nav.CentreOf(high)), 0.3f) << "the target did not stay on the ledge";
  // Given on both clients, as a pickup does: a hit counts only for the
  // spell the target's copy of the shooter cast.
  for (World* w : {&shooter, &target}) {
    World::Scope scope(*w);
    NetworkPlayer* rec = PlayerManager::inst->GetPlayer(me->PlayerId());
    rec->player->attack->GiveSpell(SpellManager::inst->GetSpell("Fireball"));
  }
  bool hurt = false;
  for (int i = 0; i < 50 * 30 && !hurt; ++i) {
    match.Step();

    hurt = them->curHp < them->maxHp || them->curState == PlayerState::Dead;
  }
  EXPECT_TRUE(hurt) << "never got a shot at a target standing above it";
}

// A bot process leaves its room on the way out; its room flow must not then
// make or join another one, which would stay on the server as a stray room.
TEST(BotMatch, ABotThatLeftItsRoomAfterTheMatchStaysOut) {
  HeadlessMatch match(Options(2, "Arena", 1, 5), SharedContent());
  ASSERT_TRUE(match.Run()) << match.Summary().ToJson();
  for (std::size_t i = 0; i < match.BotCount(); ++i) {
    World& w = match.BotWorldAt(i);
    World::Scope scope(w);
    NetClient* net = w.GetService<NetClient>();
    ASSERT_NE(net, nullptr);
    ASSERT_TRUE(net->InRoom());
    net->LeaveRoom();
  }
  for (int frame = 0; frame < 50 * 8; ++frame) match.Step();  // past the room flow's 3 s retry
  for (std::size_t i = 0; i < match.BotCount(); ++i) {
    SCOPED_TRACE("bot " + std::to_string(i));
    EXPECT_FALSE(match.BotWorldAt(i).GetService<NetClient>()->InRoom());
  }
}

}  // namespace
}  // namespace qm
