// Game worlds over the in-memory network (see MatchFixture) driven through
// their menus: the controls are found by path from MenuUI's screen roots
// and pressed with pointer events at their laid-out place on the canvas.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "menu/ConnectScreen.h"
#include "menu/GameSettingsScreen.h"
#include "menu/LobbyScreen.h"
#include "menu/MenuScene.h"
#include "menu/MenuUI.h"
#include "menu/ScreenAnimator.h"
#include "menu/SettingsScreen.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIText.h"
#include "tests/match/MatchFixture.h"

namespace qm::test {

class MenuFixture : public MatchFixture {
 protected:
  MenuUI* Menu(Client& c) {
    return c.In([&] { return c.world->FindComponent<MenuUI>(); });
  }
  LobbyScreen* Lobby(Client& c) { return Menu(c)->lobbyScreen.Get(); }
  ConnectScreen* Connect(Client& c) { return Menu(c)->connectScreen.Get(); }

  static GameObject* Root(MenuUI* m, MenuScreen s) {
    switch (s) {
      case MenuScreen::Start: return m->startScreenObj.Get();
      case MenuScreen::Lobby: return m->lobbyScreenObj.Get();
      case MenuScreen::Connect: return m->connectScreenObj.Get();
      case MenuScreen::Settings: return m->settingsScreenObj.Get();
      case MenuScreen::GameSettings: return m->gameSettingsScreenObj.Get();
    }
    return nullptr;
  }
  GameObject* Find(Client& c, MenuScreen s, std::string_view path) {
    GameObject* root = Root(Menu(c), s);
    GameObject* o = root ? root->FindChild(path) : nullptr;
    EXPECT_NE(o, nullptr) << "no control at " << path;
    return o;
  }
  Button* ButtonAt(Client& c, MenuScreen s, std::string_view path) {
    GameObject* o = Find(c, s, path);
    return o ? o->GetComponent<Button>() : nullptr;
  }
  static bool Visible(GameObject* o) { return o && o->activeInHierarchy(); }
  static bool Visible(Button* b) { return b && b->gameObject().activeInHierarchy(); }

  // Which of the five roots are shown, as "S L C s G" letters.
  std::string Shown(Client& c) {
    MenuUI* m = Menu(c);
    std::string out;
    const char* letters = "SLCsG";
    for (int i = 0; i < 5; ++i)
      if (Visible(Root(m, static_cast<MenuScreen>(i)))) out += letters[i];
    return out;
  }

  // Lets the screen animation settle so the laid-out rectangle is final,
  // then clicks the middle of the control like a player would.
  void Press(Client& c, GameObject* control) {
    ASSERT_NE(control, nullptr);
    Step(20);
    ASSERT_TRUE(control->activeInHierarchy()) << control->name << " is not on screen";
    const RectF r = RectTransform::Of(*control)->screenRect();
    ASSERT_GT(r.w, 0) << control->name << " has not been laid out";
    const Vec2 at = r.Center();
    c.input->PointerMove(at);
    c.input->PointerDown(at);
    c.input->PointerUp(at);
    Step();
  }
  void Press(Client& c, Button* b) {
    ASSERT_NE(b, nullptr);
    Press(c, &b->gameObject());
  }
  void Type(Client& c, InputField* field, const std::string& text) {
    ASSERT_NE(field, nullptr);
    Press(c, &field->gameObject());
    ASSERT_TRUE(field->focused());
    c.input->TypeText(text);
    Step();
  }
  void Return(Client& c) {
    c.input->TapKey(KeyCode::Return);
    Step();
  }

  bool AllConnected() {
    for (auto& c : clients)
      if (!c->net->IsConnected()) return false;
    return true;
  }

  // The host presses create; the others type the code on the join screen.
  std::string CreateAndJoinThroughMenus() {
    EXPECT_TRUE(StepUntil([&] { return AllConnected(); }));
    Client& host = *clients[0];
    Press(host, Menu(host)->createGameButton.Get());
    EXPECT_TRUE(StepUntil([&] { return host.net->InRoom() && host.net->RoomProperties().size() == 3; }));
    const std::string code = host.net->RoomName();
    for (std::size_t i = 1; i < clients.size(); ++i) JoinThroughMenu(*clients[i], code);
    EXPECT_TRUE(StepUntil([&] {
      for (auto& c : clients)
        if (c->net->Members().size() != clients.size()) return false;
      return true;
    }));
    return code;
  }
  void JoinThroughMenu(Client& c, const std::string& code) {
    Press(c, Menu(c)->joinGameButton.Get());
    InputField* field = Connect(c)->roomCodeInput.Get();
    field->SetText("");
    Type(c, field, code);
    Press(c, ButtonAt(c, MenuScreen::Connect, "Join"));
    EXPECT_TRUE(StepUntil([&] { return c.net->InRoom(); }));
  }
};

}  // namespace qm::test
