// What a player hears and reads in a match beside the rules: the countdown
// beeps each second and sounds the start, the win plays its fanfare over a
// scoreboard, the local character's jumps and landings and a pickup taken
// are heard; the panels carry the names and mark the local one, kills show
// in a feed on every client and a dead player sees the seconds to the
// respawn. Two clients over the in-memory network, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/game/HudFeed.h"
#include "app/game/HudLayout.h"
#include "match/PickupManager.h"
#include "platform/audio/SilentAudioBackend.h"
#include "platform/ui/Button.h"
#include "platform/ui/UIText.h"
#include "player/MobileButton.h"
#include "player/PlayerInput.h"
#include "player/PlayerMove.h"
#include "tests/match/MatchFixture.h"

namespace qm::test {
namespace {

// The helpers read one client's world at a time, so a test can compare what each player hears and
// sees of the same event.
class MatchFeedback : public MatchFixture {
 protected:
  // This counts every matching entry in the silent backend's list, not just recent ones. A test
  // that starts after some sounds have played must therefore compare against an earlier count.
  static int Plays(Client& c, const std::string& clip) {
    const auto& played = c.world->GetService<AudioSystem>()->Silent()->Played();
    return static_cast<int>(std::count_if(played.begin(), played.end(), [&](const PlayedSound& p) { return p.clip == clip; }));
  }
  // The lookup runs through In, as do the other calls here that need the client's own world to be
  // current.
  static HudFeed* Feed(Client& c) {
    return c.In([&] { return c.world->FindComponent<HudFeed>(); });
  }
};

TEST_F(MatchFeedback, TheCountdownBeepsEachSecondAndSoundsTheStartOnEveryClient) {
  AddClient("host");
  AddClient("two");
  MakeRoom();
  StartMatch();
  // The clients may enter play at different steps, so the wait ends only once all of them are
  // there.
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (c->Game()->gameState != GameState::Playing) return false;
    return true;
  }));
  // A few more steps give each client time to play the start sound after its state has changed.
  Step(5);
  for (auto& c : clients) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_EQ(Plays(*c, "countdown-beep"), 3);
    EXPECT_EQ(Plays(*c, "countdown-go"), 1);
    EXPECT_EQ(Plays(*c, "win-fanfare"), 0);
  }
}

TEST_F(MatchFeedback, PanelsNameTheirPlayersAndMarkTheLocalOne) {
  StartPlaying(2);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    Client& c = *clients[i];
    SCOPED_TRACE(c.world->Name());
    HudFeed* feed = Feed(c);
    // The player id doubles as the panel index. The isLocal flag differs between the clients, so
    // the same panel must show its mark in one world and hide it in the other.
    for (int id = 0; id < 2; ++id) {
      const NetworkPlayer* rec = c.Players()->GetPlayer(id);
      EXPECT_EQ(feed->panels[static_cast<std::size_t>(id)].name->text, rec->netPlayer.name);
      EXPECT_EQ(feed->panels[static_cast<std::size_t>(id)].youMark->activeSelf(), rec->netPlayer.isLocal);
    }
  }
}

TEST_F(MatchFeedback, AKillShowsInTheFeedEverywhereAndTheDeadPlayerSeesTheRespawnSeconds) {
  StartPlaying(2);
  Client& host = *clients[0];
  Client& two = *clients[1];
  // two's character dies after a hit of the host's (a kill follows a hit)
  CastThenHit(host, 0, 1, "Fireball");
  // The attacker has to be recorded in the victim's own world before the death, because the kill
  // line checked below names that attacker.
  ASSERT_TRUE(StepUntil([&] { return two.Character(1)->curAttacker.Get() == two.Character(0); }));
  // The death is triggered only on the client that owns the character; the host has to learn of it
  // over the network.
  two.In([&] { two.Character(1)->Die(); });
  Step(3);
  const std::string line = HudFeed::KillLine(host.Players()->GetPlayer(0)->netPlayer.name,
                                             host.Players()->GetPlayer(1)->netPlayer.name);
  for (Client* c : {&host, &two}) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_EQ(Feed(*c)->killFeed->text, line);
  }
  EXPECT_EQ(Feed(two)->respawnText->text, "Respawn in 3");
  EXPECT_TRUE(Feed(host)->respawnText->text.empty()) << "only the dead player counts down";
  // From a display of 3, 1.2 seconds cross one whole-second mark but not a second one, so the text
  // must read 2.
  StepSeconds(1.2f);
  EXPECT_EQ(Feed(two)->respawnText->text, "Respawn in 2");
  ASSERT_TRUE(StepUntil([&] { return two.Character(1)->curState != PlayerState::Dead; }));
  Step(2);
  EXPECT_TRUE(Feed(two)->respawnText->text.empty());
  // the line goes after a few seconds
  StepSeconds(HudFeed::kFeedSeconds);
  // The wait of kFeedSeconds began only after the respawn, so the kill line is older than that by
  // now.
  EXPECT_TRUE(Feed(host)->killFeed->text.empty());
}

TEST_F(MatchFeedback, TheWinPlaysItsFanfareOverAScoreboardOfEveryPlayersKills) {
  // With these arguments a single kill ends the match, which is why one death below is enough to
  // bring both clients to EndGame.
  StartPlaying(2, "Arena", 0, 1);
  Client& two = *clients[1];
  CastThenHit(*clients[0], 0, 1, "Fireball");
  ASSERT_TRUE(StepUntil([&] { return two.Character(1)->curAttacker.Get() == two.Character(0); }));
  two.In([&] { two.Character(1)->Die(); });
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (c->Game()->gameState != GameState::EndGame) return false;
    return true;
  }));
  Step(2);
  for (auto& c : clients) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_EQ(Plays(*c, "win-fanfare"), 1);
    UIText* board = Feed(*c)->scoreboard.Get();
    EXPECT_TRUE(board->gameObject().activeInHierarchy());
    const std::string host = c->Players()->GetPlayer(0)->netPlayer.name, other = c->Players()->GetPlayer(1)->netPlayer.name;
    // The exact text fixes the format: the higher score comes first, one kill is singular, zero is
    // plural, and no line break follows the last row.
    EXPECT_EQ(board->text, host + "  1 kill\n" + other + "  0 kills");
  }
}

TEST_F(MatchFeedback, OnlyTheLocalCharactersJumpAndLandingAreHeard) {
  StartPlaying(2);
  Client& host = *clients[0];
  Client& two = *clients[1];
  ASSERT_TRUE(StepUntil([&] { return host.Character(0)->move->grounded && two.Character(1)->move->grounded; }));
  Step(10);
  // Landings from the spawn are already in the lists, so these counts serve as the baseline: if
  // the host has heard 1 landing, it must have heard 2 after the jump.
  const int landed = Plays(host, "land"), otherLanded = Plays(two, "land");
  EXPECT_GE(landed, 1) << "landing from the spawn is heard";
  host.input->TapKey(KeyCode::UpArrow);
  Step(2);
  EXPECT_EQ(Plays(host, "jump"), 1);
  EXPECT_EQ(Plays(two, "jump"), 0) << "another player's jump is not heard";
  // Waiting for the character to leave the ground first matters, since a wait for grounded alone
  // could succeed before the jump has lifted it.
  ASSERT_TRUE(StepUntil([&] { return !host.Character(0)->move->grounded; }));
  ASSERT_TRUE(StepUntil([&] { return host.Character(0)->move->grounded; }));
  EXPECT_EQ(Plays(host, "land"), landed + 1);
  EXPECT_EQ(Plays(two, "land"), otherLanded) << "another player's landing is not heard";
}

TEST_F(MatchFeedback, APickupTakenIsHeard) {
  StartPlaying(2);
  Client& host = *clients[0];
  GameObject* pickup = nullptr;
  ASSERT_TRUE(StepUntil([&] {
    PickupManager* pm = host.In([] { return PickupManager::inst.get(); });
    for (const Ref<GameObject>& p : pm->curPickups)
      if (p) pickup = p.Get();
    return pickup != nullptr;
  }, 1800));
  // The position is copied now because the pickup may be gone once it has been taken.
  const Vec3 at = pickup->transform.position();
  ASSERT_TRUE(StepUntil([&] {
    // The character is put back on the spot at every check, so that falling or moving cannot carry
    // it away before the pickup is taken.
    host.In([&] { host.Character(0)->transform().SetPosition(at); });
    return Plays(host, "pickup") > 0;
  }));
  Step(3);
  // Exactly one play is expected on each client, so the one that did not take the pickup hears it
  // too, and nobody hears it twice.
  for (auto& c : clients) EXPECT_EQ(Plays(*c, "pickup"), 1) << c->world->Name();
}

TEST_F(MatchFeedback, TouchControlsComeOnAtATouchAndGoAtAKey) {
  // Both clients start with touch controls switched off, so their later appearance can only come
  // from the input given below.
  auto noTouch = [](GameOptions& o) { o.touchControls = false; };
  AddClient("host", noTouch);
  AddClient("two", noTouch);
  MakeRoom();
  StartMatch();
  SendStartGame();
  Client& host = *clients[0];
  HudLayout* layout = host.In([&] { return host.world->FindComponent<HudLayout>(); });
  GameObject* touch = layout->touchControls.Get();
  ASSERT_NE(touch, nullptr);
  auto shown = [&] { return touch->GetComponentInChildren<Button>()->isActiveAndEnabled(); };
  EXPECT_FALSE(shown()) << "a keyboard player sees no touch controls";
  const float bandWithout = layout->BottomBand();

  // a mouse click is no touch
  host.input->PointerDown({640, 400});
  host.input->PointerUp({640, 400});
  Step(2);
  EXPECT_FALSE(shown());

  // The point is the same as for the mouse click; only the extra argument makes this press count
  // as a touch.
  host.input->PointerDown({640, 400}, 7);
  host.input->PointerUp({640, 400}, 7);
  Step(2);
  ASSERT_TRUE(shown());
  EXPECT_GT(layout->BottomBand(), bandWithout) << "play makes way for the controls";
  Player* mine = host.Character(0);
  EXPECT_TRUE(mine->input->enableMobileControls);
  // the controls drive the local character, though shown after it came
  MobileButton* right = nullptr;
  for (MobileButton* b : touch->GetComponentsInChildren<MobileButton>())
    if (b->control == MobileControl::MoveRight) right = b;
  // The pointer stays null if no button in the group moves right, so this check guards the uses
  // below.
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(right->localPlayer.Get(), mine);
  // The start position is taken before the button is held for 20 steps; the character must then
  // have moved more than 0.2 units to the right.
  const float x0 = mine->transform().position().x;
  host.In([&] { right->OnButtonDown(); });
  Step(20);
  host.In([&] { right->OnButtonUp(); });
  EXPECT_GT(mine->transform().position().x, x0 + 0.2f);

  host.input->TapKey(KeyCode::LeftArrow);
  Step(2);
  // Hiding the controls must also clear the character's mobile flag, or its input would stay in
  // touch mode with no buttons shown.
  EXPECT_FALSE(shown()) << "a key sends them away";
  EXPECT_FALSE(mine->input->enableMobileControls);
}

}  // namespace
}  // namespace qm::test
