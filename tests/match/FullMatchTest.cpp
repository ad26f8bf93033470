// Whole matches, scripted: set-up, the countdown, casts, hits, deaths,
// respawns, pickups and kill credits to the win and the return to the menu.
#include <gtest/gtest.h>

#include "match/GameUI.h"
#include "match/Pickup.h"
#include "player/PlayerAttack.h"
#include "tests/match/MatchFixture.h"

namespace qm::test {
namespace {

class FullMatch : public MatchFixture {
 protected:
  // Puts the host's character on the left facing right, the guest's on the
  // right, both on the floor, and gives the host a fireball.
  void FaceOff() {
    Client& host = *clients[0];
    Client& guest = *clients[1];
    Vec3 left = host.Game()->spawnPoints[2], right = host.Game()->spawnPoints[3];
    host.In([&] {
      Player* p = host.Character(0);
      p->transform().SetPosition(left);
      p->netView->Rpc(rpc::GiveSpell, RpcTarget::All, std::string("Fireball"));
    });
    guest.In([&] { guest.Character(1)->transform().SetPosition(right); });
    host.input->PressKey(KeyCode::RightArrow);
    Step(3);
    host.input->ReleaseKey(KeyCode::RightArrow);
    Step(30);
  }
  // The host keeps casting until the match is over on every client.
  bool CastUntilEveryoneIsBackInTheMenu(int maxFrames) {
    Client& host = *clients[0];
    return StepUntil([&] {
      if (host.InScene(scene::Game) && host.Game() && host.Game()->gameState == GameState::Playing) {
        Player* p = host.Character(0);
        bool ready = host.In([&] { return p && p->attack->curSpell && p->attack->curSpell->CanCast(); });
        if (ready && p->curState != PlayerState::Dead) host.input->TapKey(KeyCode::Space);
        // A respawned guest may land anywhere; put it back in the line of fire.
        Client& guest = *clients[1];
        Player* g = guest.Character(1);
        if (g && g->curState != PlayerState::Dead && Distance(g->transform().position(), host.Game()->spawnPoints[3]) > 1)
          guest.In([&] { g->transform().SetPosition(host.Game()->spawnPoints[3]); });
      }
      for (auto& c : clients)
        if (c->In([&] { return c->world->FindComponent<Pickup>() != nullptr; })) sawPickup = true;
      for (auto& c : clients)
        if (!c->InScene(scene::Menu)) return false;
      return true;
    }, maxFrames);
  }
  // The winner's kill count as the guest's client saw it at the win.
  void WatchTheWin() {
    Client& guest = *clients[1];
    guest.In([&] {
      guest.Game()->onGameWin.Subscribe([&](std::int32_t w) {
        winner = w;
        if (Player* p = guest.Character(w)) winnerKills = p->score;
      });
    });
  }
  std::int32_t winner = -1, winnerKills = -1;
  bool sawPickup = false;

  bool AwaitCountdownStart() {
    return StepUntil([&] {
      for (auto& c : clients)
        if (!c->Game() || c->Game()->gameState != GameState::Playing) return false;
      return true;
    }, 400);
  }
};

TEST_F(FullMatch, AScoreMatchRunsFromTheCountdownToTheWinnerAndBackToTheMenu) {
  AddClient("host");
  AddClient("guest");
  MakeRoom("Arena", 0, 2);
  StartMatch();
  ASSERT_TRUE(AwaitCountdownStart()) << "the countdown did not start the match";
  FaceOff();
  WatchTheWin();
  ASSERT_TRUE(CastUntilEveryoneIsBackInTheMenu(60 * 90)) << "the match did not end";
  EXPECT_EQ(winner, 0);
  EXPECT_EQ(winnerKills, 2);  // two deaths of the guest, with a respawn between
  EXPECT_TRUE(sawPickup);
  EXPECT_TRUE(clients[0]->world->GetLog().Contains("The match is won by player 0."));
  EXPECT_TRUE(clients[1]->world->GetLog().Contains("Back to the lobby of room"));

  for (auto& c : clients) EXPECT_TRUE(c->net->InRoom());
}

TEST_F(FullMatch, ATimedMatchEndsAtItsLimitWithTheKillLeaderAsWinner) {
  AddClient("host");
  AddClient("guest");
  MakeRoom("Arena", 1, 12);
  StartMatch();
  ASSERT_TRUE(AwaitCountdownStart());
  FaceOff();
  WatchTheWin();
  ASSERT_TRUE(CastUntilEveryoneIsBackInTheMenu(60 * 60));
  EXPECT_EQ(winner, 0);
  EXPECT_GE(winnerKills, 1);
  // the host's fireballs killed the guest at least once: the kill counted
  EXPECT_TRUE(clients[0]->world->GetLog().Contains("The match is won by player 0."));
}

}  // namespace
}  // namespace qm::test
