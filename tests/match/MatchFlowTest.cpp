#include <gtest/gtest.h>

#include "tests/match/MatchFixture.h"
#include "net/Serializer.h"
#include "platform/multiplayer/NetworkView.h"
#include "player/PlayerAttack.h"
#include "player/PlayerMove.h"
#include "world/MapLoader.h"

namespace qm::test {
namespace {

using MatchFlow = MatchFixture;


TEST_F(MatchFlow, EveryClientBuildsTheSameRegistryAndTheMasterPlacesOneFrozenCharacterPerSlot) {
  AddClient("host");
  AddClient("two");
  AddClient("three");
  MakeRoom("Arena");
  StartMatch();

  std::vector<std::int32_t> actors;
  for (auto& c : clients) actors.push_back(c->net->LocalActor());
  std::sort(actors.begin(), actors.end());
  for (auto& c : clients) {
    SCOPED_TRACE(c->world->Name());
    PlayerManager* pm = c->Players();
    ASSERT_EQ(pm->players.size(), 3u);
    for (int id = 0; id < 3; ++id) {
      NetworkPlayer* rec = pm->GetPlayer(id);
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(rec->netPlayer.actorNumber, actors[static_cast<std::size_t>(id)]);
      Player* p = rec->player.Get();
      ASSERT_NE(p, nullptr) << "player id " << id;
      EXPECT_EQ(p->networkPlayer(), rec);
      EXPECT_FALSE(p->move->canMove);
      EXPECT_FALSE(p->attack->canAttack);
      // each character belongs to its slot's member
      EXPECT_EQ(p->netView->OwnerActor(), rec->netPlayer.actorNumber);
    }
    EXPECT_EQ(c->Game()->gameState, GameState::PreGame);
    EXPECT_LE(c->Game()->minYKillPos, -4.0f);
  }
  // the owner placed its character at its slot's spawn point
  for (auto& c : clients) {
    int id = -1;
    for (auto& rec : c->Players()->players)
      if (rec->netPlayer.actorNumber == c->net->LocalActor()) id = rec->networkID;
    Player* mine = c->Character(id);
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->IsMine());
    Vec3 spawn = c->Game()->spawnPoints[static_cast<std::size_t>(id)];
    EXPECT_LT(Distance(mine->transform().position(), spawn), 1.0f) << c->world->Name();
  }
}

TEST_F(MatchFlow, StartGameFreesTheCharactersOnEveryClient) {
  StartPlaying(2, "Towers");
  for (auto& c : clients)
    for (int id = 0; id < 2; ++id) {
      Player* p = c->Character(id);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(p->move->canMove);
      EXPECT_TRUE(p->attack->canAttack);
    }
  // every character received its first spell on every client
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      for (int id = 0; id < 2; ++id)
        if (!c->Character(id)->attack->curSpell) return false;
    return true;
  }));
}

TEST_F(MatchFlow, AFallBelowTheKillHeightDiesRespawnsAndCreditsTheLastAttacker) {
  StartPlaying(2, "Arena");
  Client& host = *clients[0];
  Client& two = *clients[1];
  Player* victimOnTwo = two.Character(1);
  ASSERT_TRUE(victimOnTwo && victimOnTwo->IsMine());
  // player 0 (the host's) hits player 1 with a spell that does no damage
  CastThenHit(host, 0, 1, "Frost Bolt");
  Step(5);
  // then player 1 falls out of the map
  two.In([&] { victimOnTwo->transform().SetPosition({0, two.Game()->minYKillPos - 1, 0}); });
  ASSERT_TRUE(StepUntil([&] { return host.Character(0)->score == 1 && two.Character(0)->score == 1; }));
  EXPECT_EQ(victimOnTwo->curState, PlayerState::Dead);
  EXPECT_EQ(victimOnTwo->transform().position(), Player::kParkingPosition);
  EXPECT_EQ(host.Character(1)->curState, PlayerState::Dead);
  // respawn after deadDuration, at full health, somewhere on the map
  StepSeconds(two.Game()->deadDuration + 0.2f);
  EXPECT_NE(victimOnTwo->curState, PlayerState::Dead);
  EXPECT_EQ(victimOnTwo->curHp, victimOnTwo->maxHp);
  EXPECT_LT(victimOnTwo->transform().position().y, 50.0f);
}

TEST_F(MatchFlow, TheKillThatReachesTheTargetWinsAndEveryClientReturnsToTheMenuInTheRoom) {
  StartPlaying(2, "Arena", 0, 1);
  Client& host = *clients[0];
  // Boulder takes 2 hearts: two hits from player 0 kill a 3-heart character
  for (int i = 0; i < 2; ++i) {
    CastThenHit(host, 0, 1, "Boulder");
    Step(3);
  }
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (!c->Game() || c->Game()->gameState != GameState::EndGame) return false;
    return true;
  }));
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (!c->InScene(scene::Menu)) return false;
    return true;
  }, 600));
  for (auto& c : clients) EXPECT_TRUE(c->net->InRoom());
}

// Player 2's client is cut off; there player 1 kills player 2, and the
// credit waits on the cut link while the host wins. When the link comes
// back the late credit reaches the others and player 2's client gets the
// master's final table: every client ends with the counts the win was
// decided on.
TEST_F(MatchFlow, EveryClientEndsWithTheMastersCountsWhenACreditArrivesAfterTheWin) {
  AddClient("host");
  AddClient("two");
  Client& three = AddClient("three", [this](GameOptions& o) {
    o.connector = [this]() -> std::unique_ptr<Transport> { return network.Connect("three"); };
  });
  MakeRoom("Arena", 0, 1);
  StartMatch();
  SendStartGame();
  Client& host = *clients[0];
  // player 1 hits player 2 (everyone sees it) before the cut
  CastThenHit(*clients[1], 1, 2, "Fireball");
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (c->Character(2)->curAttacker.Get() != c->Character(1)) return false;
    return true;
  }));
  network.Cut("three", true);
  three.In([&] { three.Character(2)->transform().SetPosition({0, three.Game()->minYKillPos - 1, 0}); });
  ASSERT_TRUE(StepUntil([&] { return three.Character(1)->score == 1; }));
  for (int i = 0; i < 2; ++i) {
    CastThenHit(host, 0, 1, "Boulder");
    Step(3);
  }
  ASSERT_TRUE(StepUntil([&] { return host.Game()->gameState == GameState::EndGame; }));
  StepSeconds(0.5f);
  network.Cut("three", false);
  ASSERT_TRUE(StepUntil([&] { return three.Game()->gameState == GameState::EndGame; }));
  StepSeconds(1.0f);  // the late credit has reached everyone by now
  for (auto& c : clients) {
    SCOPED_TRACE(c->world->Name());
    ASSERT_TRUE(c->InScene(scene::Game));
    const std::int32_t expected[] = {1, 0, 0};
    for (int id = 0; id < 3; ++id) {
      EXPECT_EQ(c->Players()->GetPlayer(id)->score, expected[id]) << "player " << id;
      EXPECT_EQ(c->Character(id)->score, expected[id]) << "player " << id;
    }
  }
}

TEST_F(MatchFlow, TimedMatchIsWonTheFirstFrameAfterTheLimitAndTiesGoToTheLowestPlayerId) {
  StartPlaying(2, "Pit", 1, 2);
  StepSeconds(1.9f);
  EXPECT_EQ(clients[0]->Game()->gameState, GameState::Playing);
  std::int32_t winner = -1;
  clients[1]->In([&] { clients[1]->Game()->onGameWin.Subscribe([&](std::int32_t w) { winner = w; }); });
  ASSERT_TRUE(StepUntil([&] { return winner != -1; }, 60));
  EXPECT_EQ(winner, 0);
}

TEST_F(MatchFlow, ANonMasterLeavingMidMatchLosesItsCharacterAndTheOthersPlayOn) {
  StartPlaying(3, "Arena");
  Client& three = *clients[2];
  three.In([&] { three.net->LeaveRoom(); });
  ASSERT_TRUE(StepUntil([&] { return clients[0]->Character(2) == nullptr && clients[1]->Character(2) == nullptr; }));
  Step(30);
  EXPECT_TRUE(clients[0]->InScene(scene::Game));
  EXPECT_TRUE(clients[1]->InScene(scene::Game));
  EXPECT_EQ(clients[0]->Players()->players.size(), 3u);  // the record stays
}

TEST_F(MatchFlow, InATwoPlayerRoomTheOneLeftAloneReturnsToTheMenu) {
  AddClient("host");
  AddClient("two");
  MakeRoom("Arena");
  StartMatch();
  Client& two = *clients[1];
  two.In([&] { two.net->LeaveRoom(); });
  ASSERT_TRUE(StepUntil([&] { return clients[0]->InScene(scene::Menu); }));
}

}  // namespace
}  // namespace qm::test

namespace qm::test {
namespace {

// The host's creations go with it; the new master makes the characters
// again (tests/match/HostLeavesTest.cpp has the details).
TEST_F(MatchFixture, WhenTheHostLeavesMidMatchTheOthersPlayOnInTheRoom) {
  StartPlaying(3, "Arena");
  clients[0]->In([&] { clients[0]->net->LeaveRoom(); });
  ASSERT_TRUE(StepUntil([&] { return clients[1]->Character(2) && clients[2]->Character(1); }, 60));
  Step(240);
  for (int i : {1, 2}) {
    EXPECT_TRUE(clients[i]->InScene(scene::Game));
    EXPECT_TRUE(clients[i]->net->InRoom());
    EXPECT_FALSE(clients[i]->world->GetLog().Contains("The host left the match"));
  }
}

TEST_F(MatchFixture, NoCharacterOfAMatchOutlivesItForALaterJoiner) {
  StartPlaying(2, "Arena", 0, 1);
  Client& host = *clients[0];
  for (int i = 0; i < 2; ++i) {
    CastThenHit(host, 0, 1, "Boulder");
    Step(3);
  }
  ASSERT_TRUE(StepUntil([&] { return clients[0]->InScene(scene::Menu) && clients[1]->InScene(scene::Menu); }));
  Client& late = AddClient("late");
  ASSERT_TRUE(StepUntil([&] { return late.net->IsConnected(); }));
  late.In([&] { late.Manager()->AttemptJoinRoom(host.net->RoomName()); });
  ASSERT_TRUE(StepUntil([&] { return late.net->InRoom(); }));
  Step(10);
  EXPECT_EQ(late.world->FindAllWithTag("Player").size(), 0u);
}

}  // namespace
}  // namespace qm::test
