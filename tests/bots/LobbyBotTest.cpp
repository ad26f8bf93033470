// The host's lobby controls for bots: "+ Bot" brings an in-process bot into
// the room, shown as a bot in its slot; "- Bot" sends it away again.
#include <gtest/gtest.h>

#include "app/bots/LobbyBots.h"
#include "menu/LobbyScreen.h"
#include "platform/ui/Button.h"
#include "platform/ui/UIText.h"
#include "tests/match/MatchFixture.h"

namespace qm::test {
namespace {

class LobbyWithBots : public MatchFixture {
 protected:
  Client& AddHost() {
    auto content = Content();
    return AddClient("host", [content](GameOptions& o) {
      o.addLobbyBot = [content](World& host) { SpawnLobbyBot(host, content); };
      o.removeLobbyBot = [](World& host) { RemoveLobbyBot(host); };
      o.isLobbyBot = [](const World& host, std::int32_t actor) { return IsLobbyBot(host, actor); };
    });
  }
  LobbyScreen* Lobby(Client& c) { return c.In([&] { return c.world->FindComponent<LobbyScreen>(); }); }
};

TEST_F(LobbyWithBots, AddBotFillsASlotMarkedAsABotAndRemoveBotEmptiesIt) {
  Client& host = AddHost();
  MakeRoom("Arena");
  LobbyScreen* lobby = Lobby(host);
  ASSERT_NE(lobby, nullptr);
  ASSERT_TRUE(lobby->addBotButton && lobby->removeBotButton);
  EXPECT_TRUE(lobby->addBotButton->gameObject().activeInHierarchy());

  host.In([&] { lobby->addBotButton->Click(); });
  ASSERT_TRUE(StepUntil([&] { return host.net->Members().size() == 2; }));
  Step(5);
  ASSERT_GE(lobby->playerUI.size(), 2u);
  EXPECT_NE(lobby->playerUI[1].nameText->text.find("(bot)"), std::string::npos) << lobby->playerUI[1].nameText->text;
  EXPECT_EQ(lobby->playerUI[0].nameText->text.find("(bot)"), std::string::npos);

  host.In([&] { lobby->removeBotButton->Click(); });
  ASSERT_TRUE(StepUntil([&] { return host.net->Members().size() == 1; }));
}

TEST_F(LobbyWithBots, AGuestHasNoBotButtons) {
  AddHost();
  Client& guest = AddClient("guest");
  MakeRoom("Arena");
  LobbyScreen* lobby = Lobby(guest);
  ASSERT_NE(lobby, nullptr);
  EXPECT_FALSE(lobby->addBotButton->gameObject().activeInHierarchy());
}

TEST_F(LobbyWithBots, AFullRoomRefusesTheBotAtOnceSaysSoAndNothingRetries) {
  Client& host = AddHost();
  Client& guest = AddClient("guest");
  MakeRoom("Arena");
  LobbyScreen* lobby = Lobby(host);
  for (int i = 0; i < 2; ++i) {
    host.In([&] { lobby->addBotButton->Click(); });
    ASSERT_TRUE(StepUntil([&] { return host.net->Members().size() == static_cast<std::size_t>(3 + i); }));
  }
  ASSERT_EQ(host.net->Members().size(), 4u);
  const std::string code = host.net->RoomName();

  host.In([&] { lobby->addBotButton->Click(); });
  Step();
  EXPECT_EQ(lobby->noticeText->text, LobbyBots::kRoomFullNotice) << "the host's screen says so at once";
  EXPECT_EQ(host.world->GetService<LobbyBots>()->Count(), 2u) << "no bot is left waiting for a seat";

  // A friend whose link drops for a moment gets the seat back: no bot took it.
  guest.In([&] { guest.net->LeaveRoom(); });
  ASSERT_TRUE(StepUntil([&] { return host.net->Members().size() == 3; }));
  Step(300);  // longer than any retry
  EXPECT_EQ(host.net->Members().size(), 3u);
  guest.In([&] { guest.Manager()->AttemptJoinRoom(code); });
  ASSERT_TRUE(StepUntil([&] { return guest.net->InRoom(); }));
  EXPECT_EQ(host.net->Members().size(), 4u);
}

TEST_F(LobbyWithBots, ABotTheRoomRefusesGoesAndIsNotAskedAgain) {
  Client& host = AddHost();
  MakeRoom("Arena");
  LobbyScreen* lobby = Lobby(host);
  // A room that takes no one (as during a match) refuses the bot's join.
  host.In([&] { host.net->SetRoomOpen(false); });
  Step(5);
  host.In([&] { lobby->addBotButton->Click(); });
  ASSERT_TRUE(StepUntil([&] { return host.world->GetService<LobbyBots>()->Count() == 0; }))
      << "the refused bot goes";
  EXPECT_EQ(lobby->noticeText->text.rfind(LobbyBots::kRefusedNotice, 0), 0u) << lobby->noticeText->text;
  // Opened again, the room does not get the bot after all.
  host.In([&] { host.net->SetRoomOpen(true); });
  Step(300);
  EXPECT_EQ(host.net->Members().size(), 1u);
}

}  // namespace
}  // namespace qm::test
