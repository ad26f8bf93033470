// Every text of the menu fits its box at every window shape the game is
// drawn at: the longest value each text can take is laid out and drawn, and
// what was drawn lies inside the text's own rectangle (give or take its
// outline) and on the screen. A long room-code error, a name of sixteen wide
// letters, a bot's slot, the share notice with its file path.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/bots/LobbyBots.h"
#include "net/NetworkManager.h"
#include "platform/render/Renderer.h"
#include "platform/share/DesktopShareSheet.h"
#include "tests/common/WindowShapes.h"
#include "tests/menu/MenuFixture.h"

namespace qm::test {
namespace {

constexpr const char* kWidestName = "WWWWWWWWWWWWWWWW";  // the name field's limit

bool Within(const RectF& inner, const RectF& outer, float slack) {
  return inner.x >= outer.x - slack && inner.y >= outer.y - slack && inner.Right() <= outer.Right() + slack &&
         inner.Bottom() <= outer.Bottom() + slack;
}

std::string Describe(const RectF& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
}

class MenuTextFit : public MenuFixture {};

TEST_F(MenuTextFit, TheLongestValueOfEveryTextFitsItsBoxAtEveryWindowShape) {
  Client& host = AddClient("Ann");
  CreateAndJoinThroughMenus();
  Renderer& r = host.world->AddService(Renderer::CreateOffscreen(1280, 720));
  MenuUI* menu = Menu(host);
  LobbyScreen* lobby = Lobby(host);

  struct Case {
    const char* name;
    MenuScreen screen;
    std::function<UIText*()> text;
    std::string value;
  };
  const std::string shareNotice = [] {
    std::string n = DesktopShareSheet::CopiedNotice("/home/someone-with-a-long-name/.cache/quillmarch/shared img.png");
    n.replace(n.find(". "), 2, ".\n");  // as the menu shows it
    return n;
  }();
  const std::vector<Case> cases = {
      {"join error: length", MenuScreen::Connect, [&] { return Connect(host)->errorText.Get(); },
       "Room code needs to be 5 characters long!"},
      {"join error: refused", MenuScreen::Connect, [&] { return Connect(host)->errorText.Get(); }, "Failed to connect to game!"},
      {"lobby slot of a bot", MenuScreen::Lobby, [&] { return lobby->playerUI[0].nameText.Get(); },
       std::string(kWidestName) + " (bot)"},
      {"room code", MenuScreen::Lobby, [&] { return lobby->roomCode.Get(); }, "WWWWW"},
      {"lobby notice: full room", MenuScreen::Lobby, [&] { return lobby->noticeText.Get(); }, LobbyBots::kRoomFullNotice},
      {"lobby notice: refused bot", MenuScreen::Lobby, [&] { return lobby->noticeText.Get(); },
       std::string(LobbyBots::kRefusedNotice) + "the room is closed"},
      {"match settings", MenuScreen::Lobby, [&] { return lobby->gameSettingsText.Get(); }, "Most kills in 5 mins\nMap: Towers"},
      {"share notice", MenuScreen::Lobby, [&] { return menu->noticeText.Get(); }, shareNotice},
      {"match ended notice", MenuScreen::Start, [&] { return menu->noticeText.Get(); }, NetworkManager::kConnectionLostNotice},
  };

  std::vector<test::WindowSize> shapes(std::begin(test::kWindowShapes), std::end(test::kWindowShapes));
  shapes.push_back({"phone 720x1280", 720, 1280});
  for (const test::WindowSize& shape : shapes) {
    SCOPED_TRACE(shape.name);
    r.Resize(shape.width, shape.height);
    const RectF screen{0, 0, static_cast<float>(shape.width), static_cast<float>(shape.height)};
    std::optional<MenuScreen> shown;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      UIText* t = host.In(c.text);
      ASSERT_NE(t, nullptr);
      if (shown != c.screen) {
        host.In([&] { menu->SetScreen(c.screen); });
        Step(16);  // the screen animation settles
        shown = c.screen;
      }
      if (t == menu->noticeText.Get()) host.In([&] { menu->ShowNotice(c.value); });
      t->text = c.value;
      Step();
      const RectF box = RectTransform::Of(t->gameObject())->screenRect();
      const RectF drawn = t->drawnRect();
      const float outline = t->outline * RectTransform::Of(t->gameObject())->screenScale().y + 1;
      ASSERT_GT(drawn.w, 0) << "nothing drawn";
      EXPECT_TRUE(Within(drawn, box, outline)) << "drawn " << Describe(drawn) << " outside its box " << Describe(box);
      EXPECT_TRUE(Within(drawn, screen, 0.5f)) << "drawn " << Describe(drawn) << " off the screen";
      EXPECT_GE(t->fontSize, 1);
    }

    // the name field with a name of wide letters up to its limit
    host.In([&] { menu->SetScreen(MenuScreen::Settings); });
    Step(16);
    InputField* field = menu->settingsScreen->playerNameInput.Get();
    field->SetText(kWidestName);
    Step();
    const RectF box = RectTransform::Of(field->gameObject())->screenRect();
    EXPECT_GT(field->drawnRect().w, 0);
    EXPECT_TRUE(Within(field->drawnRect(), box, 0.5f))
        << "name drawn " << Describe(field->drawnRect()) << " outside the field " << Describe(box);
  }
}

}  // namespace
}  // namespace qm::test
