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

}  // namespace
}  // namespace qm::test
