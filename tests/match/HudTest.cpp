/*
 * Runs two or three client worlds in virtual time and reads back what each one's match interface
 * shows: centre text, header, player panels, cooldown overlay and touch controls. Input, spell
 * hits or the passing of time drive the match, and the checks then compare the widgets with the
 * match state on the clients. Hits and deaths reach the other clients over the in-memory network,
 * so most checks on a remote copy wait with StepUntil, while those on the sender can follow at
 * once.
 */
#include <gtest/gtest.h>

#include "platform/ui/RectTransform.h"
#include "player/MobileButton.h"
#include "tests/match/CombatFixture.h"

namespace qm::test {
namespace {

using Hud = CombatFixture;

// The instance is looked up inside the client's world scope, so each client yields its own
// interface and not that of another world.
GameUI* Ui(Client& c) { return c.In([] { return GameUI::inst.get(); }); }
bool CenterShown(Client& c) { return Ui(c)->centerText->gameObject().activeSelf(); }
std::string Center(Client& c) { return Ui(c)->centerText->text; }

TEST_F(Hud, TheCountdownRunsOnEveryClientAndTheMastersEndStartsTheMatch) {
  AddClient("host");
  AddClient("two");
  AddClient("three");
  MakeRoom("Arena");
  StartMatch();
  for (auto& c : clients) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_TRUE(CenterShown(*c));
    EXPECT_EQ(Center(*c), "3");
  }
  // panels for the three players present, the fourth hidden
  for (auto& c : clients)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Ui(*c)->playerUIs[i]->activeSelf(), i < 3) << c->world->Name() << " " << i;
  // The extra 0.05 s puts the samples at about 1.05 s and 2.05 s, just past each change of digit
  // instead of on it.
  StepSeconds(1.05f);
  for (auto& c : clients) EXPECT_EQ(Center(*c), "2");
  StepSeconds(1.0f);
  for (auto& c : clients) EXPECT_EQ(Center(*c), "1");
  ASSERT_TRUE(StepUntil([&] { return clients[0]->Game()->gameState == GameState::Playing; }, 90));
  // The start reaches the other clients by message, so they get ten more frames after the master
  // to begin playing and clear the centre.
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (c->Game()->gameState != GameState::Playing || CenterShown(*c)) return false;
    return true;
  }, 10));
  for (auto& c : clients) EXPECT_TRUE(c->Character(0)->move->canMove);
}

TEST_F(Hud, OnlyTheMastersCountdownStartsTheMatch) {
  AddClient("host");
  AddClient("two");
  MakeRoom("Arena");
  StartMatch();
  // the master's countdown stops with its object; the other one runs out
  clients[0]->In([&] { Ui(*clients[0])->gameObject().SetActive(false); });
  // Four seconds outlast the three-second countdown, so client two's own has run out and still
  // must not start the match.
  StepSeconds(4);
  for (auto& c : clients) EXPECT_EQ(c->Game()->gameState, GameState::PreGame) << c->world->Name();
  EXPECT_FALSE(CenterShown(*clients[1])) << "an empty centre while waiting for the master";
  EXPECT_FALSE(clients[1]->Character(1)->move->canMove);
}

// The cases on either side of zero matter most: 0.4 and -0.5 both give "0", so a last frame past
// the limit shows neither a minus sign nor "-1".
TEST(HudHeader, TheRemainingSecondsDropTheirFractionTowardZero) {
  struct Case {
    float remaining;
    const char* shown;
  } cases[] = {{90, "90"}, {89.99f, "89"}, {59.9f, "59"}, {1, "1"}, {0.4f, "0"}, {0, "0"}, {-0.5f, "0"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.remaining);
    EXPECT_EQ(GameUI::RemainingSecondsText(k.remaining), k.shown);
  }
}

TEST_F(Hud, ATimedMatchShowsItsRemainingSecondsAndAScoreMatchLeavesTheHeader) {
  Play(2, "Arena", 1, 90);
  for (auto& c : clients) {
    // Worked out from each client's own start time and clock, then cut to whole seconds as the
    // header does.
    float left = c->Game()->StartTime() + 90 - c->world->Time();
    EXPECT_EQ(Ui(*c)->headerText->text, std::to_string(static_cast<int>(left))) << c->world->Name();
  }
}

TEST_F(Hud, AScoreMatchNeverTouchesTheHeader) {
  Play(2);
  StepSeconds(1);
  for (auto& c : clients) EXPECT_EQ(Ui(*c)->headerText->text, "");
}

TEST_F(Hud, TheWinnerIsNamedInTheirPanelColourOnEveryClientAlsoAfterLeaving) {
  Play(3, "Arena", 1, 6);
  Client& host = *clients[0];
  Client& three = *clients[2];
  const int winner = IdOf(three);
  // Name and id are copied now because the client they come from is destroyed before the end of
  // the match.
  const std::string name = three.net->DisplayName();
  // three's Boulders kill the host: one kill for three
  for (int i = 0; i < 2; ++i) {
    CastThenHit(three, winner, IdOf(host), "Boulder");
    Step(3);
  }
  ASSERT_TRUE(StepUntil([&] { return host.Character(winner)->score == 1; }));
  three.In([&] { three.net->LeaveRoom(); });
  // Destroys three's world, so the reference must not be used from here on; the loops below cover
  // the two clients that remain.
  clients.pop_back();
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (c->Game()->gameState != GameState::EndGame) return false;
    return true;
  }, 600));
  for (auto& c : clients) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_TRUE(CenterShown(*c));
    EXPECT_EQ(Center(*c), name + " Wins");
    PlayerUI* panel = Ui(*c)->playerUIs[winner]->GetComponent<PlayerUI>();
    EXPECT_EQ(Ui(*c)->centerText->color, panel->playerColor);
    EXPECT_NE(panel->playerColor, Color::White());
  }
}

// ---- the status panels

TEST_F(Hud, PanelsShowHeartsScoreAndShakeWhenHeartsAreMissing) {
  Play(2);
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int id = IdOf(two);
  // Counts the hearts switched on in the given client's copy of two's panel.
  auto shown = [&](Client& c) {
    int n = 0;
    for (auto& h : c.Character(id)->ui->hearts) n += h->activeSelf() ? 1 : 0;
    return n;
  };
  for (auto& c : clients) EXPECT_EQ(shown(*c), 3);
  // The hearts' common parent is what shakes, so its resting place is noted before the first hit.
  GameObject* row = host.Character(id)->ui->hearts.front()->parent();
  Vec3 rest = row->transform.localPosition();
  // Fireball (1) then Boulder (2): the second hit is lethal on the owner,
  // and the host's copy reads below zero until the death arrives
  CastThenHit(host, IdOf(host), id, "Fireball");
  // No frame is stepped first: the sender's own copy takes the hit within the call, while client
  // two has to wait for the message.
  EXPECT_EQ(shown(host), 2);
  Step(3);
  EXPECT_FALSE(row->transform.localPosition() == rest) << "the hearts shake";
  ASSERT_TRUE(StepUntil([&] { return shown(two) == 2; }));
  // 3 hearts less 1 less 2 leaves exactly 0, yet only the owner may declare the death, so the
  // host's copy is not Dead yet.
  CastThenHit(host, IdOf(host), id, "Boulder");
  EXPECT_LE(host.Character(id)->curHp, 0) << "reduced, not dead, until the owner's Die";
  EXPECT_NE(host.Character(id)->curState, PlayerState::Dead);
  EXPECT_EQ(shown(host), 0);
  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (c->Character(id)->curState != PlayerState::Dead || c->Character(id)->curHp != 0) return false;
    return true;
  }, 30)) << "a hit for exactly the remaining health kills";
  StepSeconds(0.5f);
  EXPECT_EQ(row->transform.localPosition(), rest) << "the shake puts the row back";
  for (auto& c : clients) EXPECT_EQ(c->Character(IdOf(host))->ui->scoreText->text, "1") << c->world->Name();
  // respawn: full hearts
  ASSERT_TRUE(StepUntil([&] { return shown(host) == 3 && shown(two) == 3; }, 400));
}

TEST_F(Hud, TooFewHeartsForTheMaximumLogTheErrorAndLeaveTheHearts) {
  Play(2);
  Client& host = *clients[0];
  Player* p = host.Character(1);
  host.In([&] {
    p->maxHp = 5;
    // With one heart of health a partial update would leave one heart lit; three still lit shows
    // that the update stopped before touching them.
    p->curHp = 1;
    p->ui->UpdateHealth();
  });
  EXPECT_TRUE(host.world->GetLog().Contains("Player's max hp exceeds the amount of UI hearts they have! Add more.",
                                            LogLevel::Error));
  int shown = 0;
  for (auto& h : p->ui->hearts) shown += h->activeSelf() ? 1 : 0;
  EXPECT_EQ(shown, 3);
}

TEST_F(Hud, TheCooldownOverlayShrinksOverTheCooldownAndStopsAtItsEnd) {
  Play(2);
  Client& two = *clients[1];
  const int id = IdOf(two);
  SpellData d = Projectile("Slow Cooldown", 0.1f);
  // Two seconds make the overlay easy to check: after one second half of it is left, a fill of
  // 0.5.
  d.cooldown = 2;
  AddSpell(d);
  Give(two, "Slow Cooldown");
  two.input->TapKey(KeyCode::Space);
  Step(2);
  // The cast has to start the overlay on the other client's copy of the panel too, not just on the
  // caster's.
  for (auto& c : clients) ASSERT_TRUE(StepUntil([&] { return c->Character(id)->ui->spellCooldownActive; }, 10));
  PlayerUI* panel = Mine(two)->ui.Get();
  EXPECT_GT(panel->spellCooldown->fillAmount, 0.95f);
  StepSeconds(1);
  EXPECT_NEAR(panel->spellCooldown->fillAmount, 0.5f, 0.05f);
  ASSERT_TRUE(StepUntil([&] { return !panel->spellCooldownActive; }, 80));
  EXPECT_EQ(panel->spellCooldown->fillAmount, 0);
  // a new spell during a cooldown: never cast, so the overlay drops at once
  two.input->TapKey(KeyCode::Space);
  ASSERT_TRUE(StepUntil([&] { return panel->spellCooldownActive; }, 10));
  Give(two, "Fireball");
  Step(2);
  EXPECT_FALSE(panel->spellCooldownActive);
  EXPECT_EQ(panel->spellCooldown->fillAmount, 0);
}

TEST_F(Hud, TouchControlsCastAndJumpThroughThePointer) {
  Play(2);
  Client& two = *clients[1];
  Give(two, "Fireball");
  // Finds the middle of a control's rectangle on screen, or (-1, -1) when no button has that kind.
  auto centreOf = [&](MobileControl kind) {
    return two.In([&] {
      for (GameObject* o : two.world->RootObjects())
        for (MobileButton* b : o->GetComponentsInChildren<MobileButton>(true))
          if (b->control == kind) {
            const RectF& r = b->gameObject().GetComponent<RectTransform>()->screenRect();
            return Vec2{r.x + r.w / 2, r.y + r.h / 2};
          }
      return Vec2{-1, -1};
    });
  };
  Vec2 attack = centreOf(MobileControl::Attack);
  // A control that was not found gives -1 and stops the test here, before a press that would hit
  // nothing.
  ASSERT_GT(attack.x, 0);
  two.input->PointerDown(attack);
  // A frame must run between press and release so that the game sees the button held.
  Step();
  two.input->PointerUp(attack);
  Step();
  EXPECT_GT(two.In([&] { return Mine(two)->attack->curSpell->lastCastTime; }), 0);
  Vec2 jump = centreOf(MobileControl::Jump);
  two.input->PointerDown(jump);
  // The button stays down during these frames, and the upward speed is read while the character is
  // still rising.
  Step(3);
  EXPECT_TRUE(Mine(two)->move->jumped());
  EXPECT_GT(Mine(two)->rig->velocity().y, 0);
  two.input->PointerUp(jump);
  Step();
}

}  // namespace
}  // namespace qm::test
