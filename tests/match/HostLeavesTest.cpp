// The member who created the characters leaves mid-match: the server takes
// its creations with it, and the new master makes a character again for
// each remaining player, bound to the same record, carrying on from its
// last state.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "player/PlayerMove.h"
#include "tests/match/MatchFixture.h"

namespace qm::test {
namespace {

class HostLeaves : public MatchFixture {
 protected:
  std::string HeldSpell(Client& c, int id) {
    Player* p = c.Character(id);
    return p && p->attack && p->attack->curSpell ? p->attack->curSpell->spell->spellName : std::string("(none)");
  }

  bool Rebuilt(Client& c, int players) {
    for (int id = 1; id < players; ++id) {
      Player* p = c.Character(id);
      if (!p || p->gameObject().removed() || !p->Rebound()) return false;
    }
    return true;
  }

  int Winner(Client& c) {
    for (int id = 0; id < 4; ++id)
      if (c.world->GetLog().Contains("The match is won by player " + std::to_string(id) + ".")) return id;
    return -1;
  }

  void HostGoes() {
    Client& host = *clients[0];
    host.In([&] { host.net->LeaveRoom(); });
  }

  // Player 1 kills player 2 by a fall after a hit that does no damage.
  void OneKillsTwo() {
    CastThenHit(*clients[1], 1, 2, "Frost Bolt");
    ASSERT_TRUE(StepUntil([&] {
      for (auto& c : clients)
        if (c->net->InRoom() && c->Character(2)->curAttacker.Get() != c->Character(1)) return false;
      return true;
    }));
    Client& three = *clients[2];
    int before = three.Players()->GetPlayer(1)->score;
    three.In([&] { three.Character(2)->transform().SetPosition({0, three.Game()->minYKillPos - 1, 0}); });
    ASSERT_TRUE(StepUntil([&] {
      for (std::size_t i = 1; i < clients.size(); ++i)
        if (clients[i]->Players()->GetPlayer(1)->score != before + 1) return false;
      return true;
    }));
  }
};

TEST_F(HostLeaves, EveryRemainingPlayerGetsACharacterWithinASecondThatKeepsHeartsKillsSpellAndPlace) {
  StartPlaying(3, "Arena", 0, 2);
  Client& two = *clients[1];
  Client& three = *clients[2];
  CastThenHit(three, 2, 1, "Fireball");  // player 1 loses a heart
  ASSERT_TRUE(StepUntil([&] { return two.Character(1)->curHp == 2 && three.Character(1)->curHp == 2; }));
  OneKillsTwo();  // player 2 is dead, parked, waiting for its respawn
  Step(20);
  const Vec3 placeOfOne = two.Character(1)->transform().position();
  const std::string spellOfOne = HeldSpell(two, 1), spellOfTwo = HeldSpell(three, 2);
  // Three's copy of player 1 is behind (a heal it has not seen yet): the
  // new character takes its owner's word, not three's.
  three.In([&] { three.Character(1)->curHp = 1; });

  HostGoes();
  ASSERT_TRUE(StepUntil([&] { return Rebuilt(two, 3) && Rebuilt(three, 3); }, 60)) << "not within one second";
  Step(5);  // the owners' restores have arrived
  for (Client* c : {&two, &three}) {
    SCOPED_TRACE(c->world->Name());
    ASSERT_TRUE(c->InScene(scene::Game));
    EXPECT_EQ(c->Game()->gameState, GameState::Playing);
    EXPECT_EQ(c->Character(0), nullptr);  // the host's own character is gone for good
    Player* one = c->Character(1);
    Player* dead = c->Character(2);
    EXPECT_EQ(one->netView->OwnerActor(), two.net->LocalActor());
    EXPECT_EQ(dead->netView->OwnerActor(), three.net->LocalActor());
    EXPECT_EQ(one->netView->CreatorActor(), two.net->LocalActor()) << "the new master made them";
    EXPECT_EQ(one->curHp, 2);
    EXPECT_EQ(one->score, 1);
    EXPECT_EQ(c->Players()->GetPlayer(1)->score, 1);
    EXPECT_EQ(dead->curState, PlayerState::Dead);
    EXPECT_EQ(HeldSpell(*c, 1), spellOfOne);
    EXPECT_EQ(HeldSpell(*c, 2), spellOfTwo);
    EXPECT_LT((c->Character(1)->transform().position() - placeOfOne).Magnitude(), 1.0f);
    EXPECT_TRUE(one->move->canMove) << "the match goes on";
  }
  EXPECT_EQ(two.Players()->myplayer->player.Get(), two.Character(1));

  // The dead one respawns on its owner's timer, and the match is played out.
  ASSERT_TRUE(StepUntil([&] {
    return two.Character(2)->curState != PlayerState::Dead && three.Character(2)->curState != PlayerState::Dead;
  }, 300));
  OneKillsTwo();
  ASSERT_TRUE(StepUntil([&] { return Winner(two) >= 0 && Winner(three) >= 0; }, 120));
  for (Client* c : {&two, &three}) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_EQ(Winner(*c), 1);
    const std::int32_t kills[] = {0, 2, 0};
    for (int id = 0; id < 3; ++id) EXPECT_EQ(c->Players()->GetPlayer(id)->score, kills[id]) << "player " << id;
  }
  ASSERT_TRUE(StepUntil([&] { return two.InScene(scene::Menu) && three.InScene(scene::Menu); }));
  EXPECT_TRUE(two.net->InRoom() && three.net->InRoom());
}

// The host goes at each moment of a match; nobody is sent to the lobby
// before the match is over, and both remaining clients end it alike.
enum class Moment { Countdown, Play, WinHang };

class HostLeavesAt : public HostLeaves, public ::testing::WithParamInterface<Moment> {};

TEST_P(HostLeavesAt, TheOthersFinishTheMatchAndAgree) {
  const Moment when = GetParam();
  for (const char* n : {"host", "two", "three"}) AddClient(n);
  MakeRoom("Arena", 0, 1);
  StartMatch();
  if (when != Moment::Countdown) SendStartGame();
  if (when == Moment::WinHang) {
    OneKillsTwo();
    ASSERT_TRUE(StepUntil([&] { return Winner(*clients[1]) == 1 && Winner(*clients[2]) == 1; }, 60));
  }
  HostGoes();
  Client& two = *clients[1];
  Client& three = *clients[2];
  if (when != Moment::WinHang) {
    ASSERT_TRUE(StepUntil([&] { return Rebuilt(two, 3) && Rebuilt(three, 3); }, 60));
    ASSERT_TRUE(StepUntil([&] {
      return two.Game()->gameState == GameState::Playing && three.Game()->gameState == GameState::Playing;
    }, 300)) << "the new master's countdown starts the match";
    OneKillsTwo();
  }
  ASSERT_TRUE(StepUntil([&] {
    return two.Game()->gameState == GameState::EndGame && three.Game()->gameState == GameState::EndGame;
  }, 120));
  for (Client* c : {&two, &three}) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_TRUE(c->InScene(scene::Game)) << "sent away before the hang time ended";
    EXPECT_EQ(Winner(*c), 1);
    EXPECT_EQ(c->Players()->GetPlayer(1)->score, 1);
    EXPECT_FALSE(c->world->GetLog().Contains("The host left the match"));
  }
  ASSERT_TRUE(StepUntil([&] { return two.InScene(scene::Menu) && three.InScene(scene::Menu); }));
  EXPECT_TRUE(two.net->InRoom() && three.net->InRoom());
}

INSTANTIATE_TEST_SUITE_P(Moments, HostLeavesAt, ::testing::Values(Moment::Countdown, Moment::Play, Moment::WinHang),
                         [](const ::testing::TestParamInfo<Moment>& i) {
                           switch (i.param) {
                             case Moment::Countdown: return std::string("DuringTheCountdown");
                             case Moment::Play: return std::string("DuringPlay");
                             case Moment::WinHang: return std::string("DuringTheWinsHangTime");
                           }
                           return std::string("Unknown");
                         });

// A client that does not get its character back (no master makes one)
// gives the match up after a while, as before.
TEST_F(HostLeaves, WithoutTheNewMastersCharactersTheOthersReturnToTheLobby) {
  StartPlaying(3, "Arena");
  Client& two = *clients[1];
  Client& three = *clients[2];
  // The new master cannot make characters: its player manager is gone.
  two.In([&] { two.world->Destroy(&two.Players()->gameObject()); });
  Step(1);
  HostGoes();
  Step(60);
  EXPECT_TRUE(three.InScene(scene::Game)) << "it waits for the new master first";
  ASSERT_TRUE(StepUntil([&] { return three.InScene(scene::Menu); }, 300));
  EXPECT_TRUE(three.world->GetLog().Contains("The host left the match"));
  EXPECT_TRUE(three.net->InRoom());
}

}  // namespace
}  // namespace qm::test
