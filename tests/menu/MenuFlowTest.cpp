// The menu flows across clients: create, join by code, the lobby's slots
// and host controls, the match settings, renames, the match and the return.
#include <gtest/gtest.h>

#include "platform/resources/Resources.h"
#include "tests/menu/MenuFixture.h"

namespace qm::test {
namespace {

using MenuFlow = MenuFixture;



// The map a new room is expected to start with is the first name in the content's own listing, so
// the tests follow the content instead of a fixed name. There has to be at least one entry under
// "Maps", since front() on an empty list is undefined.
std::string FirstMap() { return Resources().List("Maps").front(); }

TEST_F(MenuFlow, MainButtonsStayLockedUntilTheClientIsConnected) {
  // The delay is set before the client exists, so connecting is slow from its first message. It
  // has to outlast the three steps below and also the 21 steps that Press runs, or the locked
  // buttons would open before they are looked at.
  network.SetOptions({.delay = 0.3});
  Client& a = AddClient("Ann");
  Step(3);
  MenuUI* m = Menu(a);
  ASSERT_NE(m, nullptr);
  ASSERT_FALSE(a.net->IsConnected());
  EXPECT_EQ(Shown(a), "S");
  EXPECT_FALSE(m->createGameButton->interactable);
  EXPECT_FALSE(m->joinGameButton->interactable);
  EXPECT_FALSE(m->settingsButton->interactable);
  EXPECT_TRUE(m->quitButton->interactable);
  EXPECT_TRUE(Visible(m->createGameButton.Get()));
  EXPECT_FALSE(Visible(m->lobbyButton.Get()));
  EXPECT_EQ(m->connectionStatus->text, MenuUI::kConnectingText);

  // A press on a locked button does nothing.
  Press(a, m->settingsButton.Get());
  // Case matters in this string: "S" is the start screen and "s" the settings screen, so a press
  // that got through the lock would show here.
  EXPECT_EQ(Shown(a), "S");

  ASSERT_TRUE(StepUntil([&] { return a.net->IsConnected(); }));
  // StepUntil stops as soon as the client reports its connection; one more step gives the menu a
  // frame to act on it before the buttons are read.
  Step();
  EXPECT_TRUE(m->createGameButton->interactable);
  EXPECT_TRUE(m->joinGameButton->interactable);
  EXPECT_TRUE(m->settingsButton->interactable);
  EXPECT_EQ(m->connectionStatus->text, "");
}

TEST_F(MenuFlow, CreateOpensTheLobbyWithTheCodeTheDefaultsAndTheSlotsInActorOrder) {
  // The order of the AddClient calls decides the roles: the first client creates the room and the
  // later ones join it in turn. Ann is therefore the host with the lower actor number and belongs
  // in slot 0, Bob in slot 1.
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  const std::string code = CreateAndJoinThroughMenus();
  Step(5);

  ASSERT_EQ(code.size(), 5u);
  // Read on the guest, so the defaults must have crossed the network and not just been set on the
  // host. The types are checked along with the values: at() throws on a missing key and std::get
  // on a property of another type.
  const PropertyMap& props = guest.net->RoomProperties();
  EXPECT_EQ(std::get<std::string>(props.at("map")), FirstMap());
  EXPECT_EQ(std::get<std::int32_t>(props.at("gamemode")), 0);
  EXPECT_EQ(std::get<std::int32_t>(props.at("gamemodeprop")), 5);

  for (Client* c : {&host, &guest}) {
    SCOPED_TRACE(c->world->Name());
    LobbyScreen* lobby = Lobby(*c);
    MenuUI* m = Menu(*c);
    EXPECT_EQ(Shown(*c), "L");
    EXPECT_EQ(lobby->roomCode->text, code);
    EXPECT_EQ(lobby->gameSettingsText->text, "First to 5 kills\nMap: " + FirstMap());
    const auto members = c->Manager()->GetOrderedPlayerList();
    ASSERT_EQ(members.size(), 2u);
    ASSERT_EQ(lobby->playerUI.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE("slot " + std::to_string(i));
      const auto& slot = lobby->playerUI[i];
      // With two members, slots 0 and 1 carry a name and a white picture, while slots 2 and 3 must
      // be blank and grey. The bold name is the viewer's own, so it sits in slot 0 on the host and
      // in slot 1 on the guest.
      if (i < members.size()) {
        EXPECT_EQ(slot.nameText->text, members[i].name);
        EXPECT_EQ(slot.nameText->fontStyle, members[i].isLocal ? FontStyle::Bold : FontStyle::Normal);
        EXPECT_EQ(slot.playerImage->color, Color(1, 1, 1, 1));
      } else {
        EXPECT_EQ(slot.nameText->text, "");
        EXPECT_EQ(slot.playerImage->color, Color(0.5f, 0.5f, 0.5f, 1));
      }
    }
    EXPECT_LT(members[0].actorNumber, members[1].actorNumber);
    // In-room layout on the start screen.
    EXPECT_TRUE(m->lobbyButton->gameObject().activeSelf());
    EXPECT_FALSE(m->createGameButton->gameObject().activeSelf());
    EXPECT_FALSE(m->joinGameButton->interactable);
  }
  // The loop above compares the slots with the client's own ordered list, which would pass for any
  // order by that list. These lines tie slot 0 to the host, bold on its own screen and plain on
  // the guest's.
  EXPECT_EQ(Lobby(host)->playerUI[0].nameText->text, host.net->DisplayName());
  EXPECT_EQ(Lobby(host)->playerUI[0].nameText->fontStyle, FontStyle::Bold);
  EXPECT_EQ(Lobby(guest)->playerUI[0].nameText->fontStyle, FontStyle::Normal);
  EXPECT_TRUE(Visible(Lobby(host)->startGameButton.Get()));
  EXPECT_TRUE(Visible(Lobby(host)->gameSettingsButton.Get()));
  EXPECT_FALSE(Visible(Lobby(guest)->startGameButton.Get()));
  EXPECT_FALSE(Visible(Lobby(guest)->gameSettingsButton.Get()));
}

TEST_F(MenuFlow, TheTypedCodeShowsInUpperCaseAndJoinsTheRoom) {
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));
  Press(host, Menu(host)->createGameButton.Get());
  ASSERT_TRUE(StepUntil([&] { return host.net->InRoom(); }));
  std::string lower = host.net->RoomName();
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

  Press(guest, Menu(guest)->joinGameButton.Get());
  EXPECT_EQ(Shown(guest), "C");
  InputField* field = Connect(guest)->roomCodeInput.Get();
  EXPECT_EQ(field->characterLimit(), 5);
  // Eight characters are typed into a field that takes five. For a room named ABCDE the input is
  // "abcdeXYZ" and the field must end up with "ABCDE", so both the cut and the change to upper
  // case are tested.
  Type(guest, field, lower + "XYZ");  // cut at the limit
  EXPECT_EQ(field->text(), host.net->RoomName());
  Press(guest, ButtonAt(guest, MenuScreen::Connect, "Join"));
  ASSERT_TRUE(StepUntil([&] { return guest.net->InRoom(); }));
  Step();
  EXPECT_EQ(Shown(guest), "L");
  EXPECT_EQ(Lobby(host)->playerUI[1].nameText->text, guest.net->DisplayName());
}

TEST_F(MenuFlow, AWrongLengthShowsTheLengthMessageForThreeSecondsAndANewMessageRestartsThem) {
  Client& a = AddClient("Ann");
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));
  Press(a, Menu(a)->joinGameButton.Get());
  ConnectScreen* connect = Connect(a);
  // One character short of the five a code needs, so the press on Join is answered by the length
  // message and the client stays out of any room.
  Type(a, connect->roomCodeInput.Get(), "abcd");
  EXPECT_EQ(connect->roomCodeInput->text(), "ABCD");
  Button* join = ButtonAt(a, MenuScreen::Connect, "Join");
  Press(a, join);
  EXPECT_EQ(connect->errorText->text, "Room code needs to be 5 characters long!");
  EXPECT_FALSE(a.net->InRoom());

  StepSeconds(2);
  // Set two seconds into the first message. If the first message's three seconds went on running,
  // they would end one second from now and wipe this text before the check.
  connect->SetErrorText("second");
  StepSeconds(2);  // 4 s after the first, 2 after the second
  EXPECT_EQ(connect->errorText->text, "second");
  // The second message is now 3.2 s old, just past its own three seconds, so it has to be gone.
  StepSeconds(1.2f);
  EXPECT_EQ(connect->errorText->text, "");
  EXPECT_EQ(Shown(a), "C");
}

TEST_F(MenuFlow, AWrongCodeShowsTheJoinFailedMessage) {
  Client& a = AddClient("Ann");
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));
  Press(a, Menu(a)->joinGameButton.Get());
  // The code has the right length, so it passes the length check and has to be refused by the join
  // itself: no client in this test has created a room.
  Type(a, Connect(a)->roomCodeInput.Get(), "ZZZZZ");
  Press(a, ButtonAt(a, MenuScreen::Connect, "Join"));
  ASSERT_TRUE(StepUntil([&] { return Connect(a)->errorText->text == ConnectScreen::kJoinFailedText; }));
  // The wait above compares with the constant, which would still match if the wording were
  // changed. This line fixes the words the player reads.
  EXPECT_EQ(std::string(ConnectScreen::kJoinFailedText), "Failed to connect to game!");
  EXPECT_EQ(Shown(a), "C");
  StepSeconds(3.1f);
  EXPECT_EQ(Connect(a)->errorText->text, "");
}

TEST_F(MenuFlow, TheHostLeavingGivesTheNewHostTheControlsAndMovesEveryoneUp) {
  Client& host = AddClient("Ann");
  Client& b = AddClient("Bob");
  Client& c = AddClient("Cid");
  CreateAndJoinThroughMenus();
  Step(3);
  EXPECT_FALSE(Visible(Lobby(b)->startGameButton.Get()));
  const std::string bName = b.net->DisplayName(), cName = c.net->DisplayName();

  Press(host, ButtonAt(host, MenuScreen::Lobby, "Leave"));
  EXPECT_EQ(Shown(host), "S");
  EXPECT_TRUE(Menu(host)->createGameButton->gameObject().activeSelf());
  EXPECT_FALSE(Menu(host)->lobbyButton->gameObject().activeSelf());
  EXPECT_TRUE(Menu(host)->joinGameButton->interactable);
  // The departure reaches the two remaining clients separately, so both member lists must have
  // shrunk before either lobby is examined.
  ASSERT_TRUE(StepUntil([&] { return b.net->Members().size() == 2 && c.net->Members().size() == 2; }));
  Step();

  // Which of the two becomes master is asked, not assumed. The checks below need just one client
  // with the host controls and one without.
  Client* master = b.net->IsMasterClient() ? &b : &c;
  Client* other = master == &b ? &c : &b;
  EXPECT_TRUE(Visible(Lobby(*master)->startGameButton.Get()));
  EXPECT_TRUE(Visible(Lobby(*master)->gameSettingsButton.Get()));
  EXPECT_FALSE(Visible(Lobby(*other)->startGameButton.Get()));
  for (Client* cl : {&b, &c}) {
    SCOPED_TRACE(cl->world->Name());
    // Bob moves from slot 1 to 0 and Cid from 2 to 1, keeping their order. Slot 2, which was
    // Cid's, must lose both its name and its white picture, or he would be listed twice.
    EXPECT_EQ(Lobby(*cl)->playerUI[0].nameText->text, bName);
    EXPECT_EQ(Lobby(*cl)->playerUI[1].nameText->text, cName);
    EXPECT_EQ(Lobby(*cl)->playerUI[2].nameText->text, "");
    EXPECT_EQ(Lobby(*cl)->playerUI[2].playerImage->color, Color(0.5f, 0.5f, 0.5f, 1));
  }
}

// The first line for every mode and value case; the second is the map.
TEST_F(MenuFlow, TheSettingsTextDescribesEveryModeAndValue) {
  struct Case {
    std::int32_t mode, prop;
    const char* line;
  };
  // Timed matches of 60 seconds or more are given in whole minutes with the rest dropped: 150
  // gives 2 and 90 gives 1, while 59 stays in seconds. Modes 2 and -1 are unknown and give an
  // empty first line, but the map line still follows it.
  const Case cases[] = {
      {0, 5, "First to 5 kills"},       {0, 1, "First to 1 kills"},        {0, 20, "First to 20 kills"},
      {1, 60, "Most kills in 1 mins"},  {1, 59, "Most kills in 59 secs"},  {1, 150, "Most kills in 2 mins"},
      {1, 90, "Most kills in 1 mins"},  {1, 45, "Most kills in 45 secs"},  {1, 300, "Most kills in 5 mins"},
      {1, 0, "Most kills in 0 secs"},   {2, 60, ""},                       {-1, 5, ""},
  };
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  CreateAndJoinThroughMenus();
  auto SettingsTextOf = [&](Client& c) { return Lobby(c)->gameSettingsText->text; };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.mode) + "/" + std::to_string(k.prop));
    // The wording is checked on the function by itself first, then as it arrives in both lobbies,
    // so a failure tells whether the text or its refresh is at fault.
    EXPECT_EQ(LobbyScreen::GameModeLine(k.mode, k.prop), k.line);
    // The three keys are sent together because a new gamemodeprop alone does not rebuild the text.
    // Going from 0/5 to 0/1 changes just the number, yet the text must follow, since gamemode is
    // among the keys written.
    host.In([&] {
      host.net->SetRoomProperties({{"map", std::string("Roof")}, {"gamemode", k.mode}, {"gamemodeprop", k.prop}});
    });
    const std::string want = std::string(k.line) + "\nMap: Roof";
    ASSERT_TRUE(StepUntil([&] { return SettingsTextOf(guest) == want && SettingsTextOf(host) == want; }))
        << SettingsTextOf(guest) << " / " << SettingsTextOf(host);
  }
}

TEST_F(MenuFlow, OnlyMapOrModeChangesRebuildTheTextAndBadValuesLeaveIt) {
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  CreateAndJoinThroughMenus();
  Step(3);
  const std::string before = Lobby(guest)->gameSettingsText->text;
  host.In([&] { host.net->SetRoomProperties({{"gamemodeprop", std::int32_t{9}}}); });
  // Nothing is supposed to happen, so there is no condition to wait for. The ten steps give the
  // property time to reach the guest before the text is compared.
  Step(10);
  EXPECT_EQ(Lobby(guest)->gameSettingsText->text, before) << "a kill count alone does not rebuild the text";
  // A string where the mode is read as an integer. Unlike the key above, gamemode does trigger a
  // rebuild, so here it is the wrong type that has to leave the text alone.
  host.In([&] { host.net->SetRoomProperties({{"gamemode", std::string("score")}}); });
  Step(10);
  EXPECT_EQ(Lobby(guest)->gameSettingsText->text, before) << "a mistyped mode leaves the text as it was";
}

TEST_F(MenuFlow, MapAndModeChoicesReachEveryLobbyAndBringTheHostBack) {
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  CreateAndJoinThroughMenus();
  const std::vector<std::string> maps = Resources().List("Maps");
  // The test picks the second map, because choosing the first, the default, would not change the
  // text.
  ASSERT_GE(maps.size(), 2u);

  Press(host, Lobby(host)->gameSettingsButton.Get());
  EXPECT_EQ(Shown(host), "G");
  // The lambda returns the address of the screen's own list, not a copy, so the pointer is good
  // only as long as that menu screen exists.
  const auto& buttons = host.In([&] { return &Menu(host)->gameSettingsScreen->MapButtons(); });
  ASSERT_EQ(buttons->size(), maps.size());
  for (std::size_t i = 0; i < maps.size(); ++i)
    EXPECT_EQ((*buttons)[i]->GetComponentInChildren<UIText>(true)->text, maps[i]);

  Press(host, (*buttons)[1].Get());
  EXPECT_EQ(Shown(host), "L");
  ASSERT_TRUE(StepUntil([&] { return Lobby(guest)->gameSettingsText->text == "First to 5 kills\nMap: " + maps[1]; }));

  struct Choice {
    const char* path;
    std::int32_t mode, prop;
    std::string text;
  };
  const Choice choices[] = {
      {"Time/T120", 1, 120, "Most kills in 2 mins\nMap: " + maps[1]},
      {"Kills/K10", 0, 10, "First to 10 kills\nMap: " + maps[1]},
      {"Kills/K10", 0, 10, "First to 10 kills\nMap: " + maps[1]},  // the same again still writes both keys
  };
  for (const Choice& ch : choices) {
    SCOPED_TRACE(ch.path);
    Press(host, Lobby(host)->gameSettingsButton.Get());
    // The last choice repeats the one before it, so its text is already on show and waiting for
    // the text would prove nothing. Counting the notifications that name gamemode shows that the
    // write really arrived. A notification adds at most one, however many keys it carries.
    int rebuilt = 0;
    auto token = guest.net->onPropertiesChanged.Subscribe([&](const std::vector<std::string>& keys) {
      rebuilt += std::count(keys.begin(), keys.end(), "gamemode") > 0;
    });
    Press(host, ButtonAt(host, MenuScreen::GameSettings, ch.path));
    EXPECT_EQ(Shown(host), "L");
    ASSERT_TRUE(StepUntil([&] { return rebuilt == 1; }));
    // The handler refers to the loop's local counter, so it must be removed before the iteration
    // ends; a later property change would otherwise write to a variable that is gone.
    guest.net->onPropertiesChanged.Unsubscribe(token);
    EXPECT_EQ(Lobby(guest)->gameSettingsText->text, ch.text);
    EXPECT_EQ(std::get<std::int32_t>(guest.net->RoomProperties().at("gamemodeprop")), ch.prop);
    // A choice of mode must not disturb the map picked earlier.
    EXPECT_EQ(std::get<std::string>(guest.net->RoomProperties().at("map")), maps[1]);
  }
}

TEST_F(MenuFlow, ARenameInARoomRefreshesEveryLobbyAndOutsideOneIsOnlyStored) {
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));

  // Not in a room: set and stored.
  Press(guest, Menu(guest)->settingsButton.Get());
  EXPECT_EQ(Shown(guest), "s");
  InputField* name = guest.In([&] { return Menu(guest)->settingsScreen->playerNameInput.Get(); });
  EXPECT_EQ(name->text(), guest.net->DisplayName());
  // The field opens with the current name in it. It is emptied so that it holds just the typed
  // text.
  name->SetText("");
  Type(guest, name, "Wren");
  Return(guest);
  EXPECT_EQ(guest.net->DisplayName(), "Wren");
  EXPECT_EQ(guest.world->GetService<Settings>()->GetString("PlayerName"), "Wren");
  Press(guest, ButtonAt(guest, MenuScreen::Settings, "Back"));

  CreateAndJoinThroughMenus();
  Step(3);
  EXPECT_EQ(Lobby(host)->playerUI[1].nameText->text, "Wren");

  // An empty name is ignored.
  guest.In([&] { Menu(guest)->SetScreen(MenuScreen::Start); });
  // The settings button sits on the start screen, which is why the guest, still in the room, was
  // sent there from the lobby first.
  Press(guest, Menu(guest)->settingsButton.Get());
  name->SetText("");
  // The update is called directly with the field empty, so the refusal is tested without relying
  // on how the field handles Return.
  guest.In([&] { Menu(guest)->settingsScreen->UpdatePlayerName(); });
  EXPECT_EQ(guest.net->DisplayName(), "Wren");

  Type(guest, name, "Wren the Bold");
  Return(guest);
  // The rename has to travel to the host, so its lobby is waited for; the guest's own lobby and
  // stored name are then compared without further steps.
  ASSERT_TRUE(StepUntil([&] { return Lobby(host)->playerUI[1].nameText->text == "Wren the Bold"; }));
  EXPECT_EQ(Lobby(guest)->playerUI[1].nameText->text, "Wren the Bold");
  EXPECT_EQ(guest.world->GetService<Settings>()->GetString("PlayerName"), "Wren the Bold");
}

TEST_F(MenuFlow, TheVolumeIsStoredAppliedAndRestoredAtLaunch) {
  Client& a = AddClient("Ann");
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));
  Settings* settings = a.world->GetService<Settings>();
  AudioSystem* audio = a.world->GetService<AudioSystem>();
  // Shows that this client starts without a stored volume, so the value found after the first
  // opening must have been written by that opening.
  ASSERT_FALSE(settings->HasKey("Volume"));

  Press(a, Menu(a)->settingsButton.Get());
  Slider* slider = a.In([&] { return Menu(a)->settingsScreen->volumeSlider.Get(); });
  EXPECT_FLOAT_EQ(slider->value(), 1.0f);
  // The fallback of -1 differs from the expected 1, so a missing key cannot pass for a stored
  // volume.
  EXPECT_FLOAT_EQ(settings->GetFloat("Volume", -1), 1.0f) << "the first opening stores the current volume";

  // A press at the first quarter of the track.
  Step(20);
  const RectF r = RectTransform::Of(slider->gameObject())->screenRect();
  // A quarter of the way along the slider's rectangle, at half its height: a slider starting at x
  // 100 and 200 wide is clicked at x 150.
  const Vec2 at{r.x + r.w * 0.25f, r.Center().y};
  a.input->PointerMove(at);
  a.input->PointerDown(at);
  a.input->PointerUp(at);
  Step();
  // The slider gets a loose bound, as the value under the pointer need not match the rectangle's
  // quarter exactly. The setting and the audio volume are then held tightly to whatever the slider
  // shows.
  EXPECT_NEAR(slider->value(), 0.25f, 0.05f);
  EXPECT_NEAR(settings->GetFloat("Volume", -1), slider->value(), 1e-6);
  EXPECT_NEAR(audio->Volume(), slider->value(), 1e-6);

  // Later openings show the stored value; a later launch applies it at once.
  settings->SetFloat("Volume", 0.4f);
  Press(a, ButtonAt(a, MenuScreen::Settings, "Back"));
  Press(a, Menu(a)->settingsButton.Get());
  EXPECT_FLOAT_EQ(slider->value(), 0.4f);

  // Bob's settings screen is never opened, so his stored 0.3 can reach the audio system only
  // through what runs at launch.
  Client& b = AddClient("Bob");
  b.world->GetService<Settings>()->SetFloat("Volume", 0.3f);
  Step(2);
  EXPECT_FLOAT_EQ(b.world->GetService<AudioSystem>()->Volume(), 0.3f);
}

// A seat kept from an earlier run: the start screen offers to rejoin once
// the client is on the service; a refusal forgets the seat and says so.
TEST_F(MenuFlow, AStoredSeatIsOfferedAsRejoinMatchUntilTheServerRefusesIt) {
  Client& a = AddClient("Ann");
  Settings* settings = a.world->GetService<Settings>();
  const SeatTicket stored{"ABCDE", 3, "9f3ac2d1"};
  // Written before the client takes its first step here, so it stands for a seat left over from an
  // earlier run.
  settings->SetString(settingkey::Seat, stored.Encode());
  MenuUI* m = nullptr;
  Step(2);
  m = Menu(a);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(Visible(m->rejoinButton.Get())) << "not before the client is on the service";
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));
  Step(2);
  ASSERT_TRUE(Visible(m->rejoinButton.Get()));
  // This object and the rejoin button take turns: it is off while the rejoin is offered and on
  // again once the seat is forgotten.
  EXPECT_FALSE(m->rejoinMakesRoom->activeSelf());
  EXPECT_TRUE(Visible(m->createGameButton.Get())) << "a new room stays possible";

  Press(a, m->rejoinButton.Get());
  ASSERT_TRUE(a.net->Seat().has_value()) << "the client asks for the seat";
  EXPECT_EQ(a.net->Seat()->room, "ABCDE");
  EXPECT_EQ(a.net->Seat()->token, "9f3ac2d1");
  EXPECT_FALSE(a.world->GetLog().Contains("9f3ac2d1")) << "the token is never logged";

  // The refusal is raised on the client's own event, so the menu's answer is tested without
  // depending on when the server replies. It runs inside In, as the other calls made on behalf of
  // this client do.
  a.In([&] { a.net->onResumeFailed.Invoke(NetFailure{FailCode::NoSuchRoom, "no such seat"}); });
  Step(2);
  EXPECT_FALSE(settings->HasKey(settingkey::Seat));
  EXPECT_FALSE(Visible(m->rejoinButton.Get()));
  EXPECT_TRUE(m->rejoinMakesRoom->activeSelf());
  EXPECT_EQ(m->noticeText->text, NetworkManager::kRejoinFailedNotice);
}

// What the settings keep of a seat follows the client: written when it is
// given, removed when it ends; a line that is no seat is never offered.
TEST_F(MenuFlow, TheStoredSeatFollowsTheClientsSeatAndJunkIsNotOffered) {
  Client& a = AddClient("Ann");
  Settings* settings = a.world->GetService<Settings>();
  settings->SetString(settingkey::Seat, "not a seat");
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));
  Step(2);
  MenuUI* m = Menu(a);
  EXPECT_FALSE(Visible(m->rejoinButton.Get()));
  // The stored line does not read as a seat, so the manager reports none and the button stays
  // hidden although the client is connected and the key is present.
  EXPECT_FALSE(a.Manager()->StoredSeat().has_value());

  const SeatTicket given{"QRSTU", 2, "0bad5eed"};
  a.In([&] { a.net->ResumeSeat(given); });  // the client now holds a seat
  // No Step comes between ResumeSeat and the checks that follow, so the setting, the file and the
  // button all have to be up to date when the call returns.
  EXPECT_EQ(settings->GetString(settingkey::Seat), given.Encode());
  // A second Settings object on the same path knows just what the file holds, so a seat kept in
  // memory alone would fail the next check.
  Settings reread(settings->Path());
  EXPECT_EQ(reread.GetString(settingkey::Seat), given.Encode()) << "on disk at once";
  EXPECT_TRUE(Visible(m->rejoinButton.Get())) << "a seat held out of a room is offered";
}

TEST_F(MenuFlow, SetScreenReplaysTheAnimationAndAnUnknownScreenHidesAll) {
  Client& a = AddClient("Ann");
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));
  MenuUI* m = Menu(a);
  // Long enough for the animation of the first showing to end, so that a restart can be told from
  // one still running.
  Step(30);
  const int before = m->screenAnimator->restarts();
  EXPECT_FALSE(m->screenAnimator->playing());
  // The start screen is already showing. Setting it again must still restart the animation, which
  // begins with the screen scaled below 1 and ends at exactly 1.
  a.In([&] { m->SetScreen(MenuScreen::Start); });
  EXPECT_EQ(m->screenAnimator->restarts(), before + 1);
  EXPECT_TRUE(m->screenAnimator->playing());
  EXPECT_LT(m->startScreenObj->transform.localScale().x, 1.0f);
  EXPECT_EQ(Shown(a), "S");
  Step(30);
  EXPECT_FLOAT_EQ(m->startScreenObj->transform.localScale().x, 1.0f);

  // The five screens have the values 0 to 4, so 7 matches none of them and no root may stay
  // visible. The call still counts as a restart, the second since the count was taken.
  a.In([&] { m->SetScreen(static_cast<MenuScreen>(7)); });
  EXPECT_EQ(Shown(a), "");
  EXPECT_EQ(m->screenAnimator->restarts(), before + 2);
}

TEST_F(MenuFlow, TheQuitButtonAsksTheProgramToQuit) {
  Client& a = AddClient("Ann");
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));
  EXPECT_FALSE(a.input->QuitRequested());
  Press(a, Menu(a)->quitButton.Get());
  EXPECT_TRUE(a.input->QuitRequested());
}

TEST_F(MenuFlow, StartTakesEveryoneToTheGameAndTheRoomRefusesJoinsUntilTheHostIsBack) {
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  Client& late = AddClient("Cid");
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));
  // The steps of CreateAndJoinThroughMenus are done by hand because that helper would bring in
  // every client, and Cid has to stay outside until the match is running.
  Press(host, Menu(host)->createGameButton.Get());
  ASSERT_TRUE(StepUntil([&] { return host.net->InRoom() && host.net->RoomProperties().size() == 3; }));
  const std::string code = host.net->RoomName();
  JoinThroughMenu(guest, code);
  // None of these are the defaults, so the lobby text after the match shows whether the room kept
  // its settings. 90 seconds reads as "Most kills in 1 mins".
  host.In([&] {
    host.net->SetRoomProperties({{"map", std::string("Roof")}, {"gamemode", std::int32_t{1}}, {"gamemodeprop", std::int32_t{90}}});
  });
  Step(10);

  Press(host, Lobby(host)->startGameButton.Get());
  ASSERT_TRUE(StepUntil([&] { return host.InScene("Game") && guest.InScene("Game"); }));
  // The server closes the room in its own time, not necessarily when the clients have changed
  // scene. Cid may try only after that, or he could still be let in.
  ASSERT_TRUE(StepUntil([&] { return !server.FindRoom(code)->open; }));

  // A join during the match is refused and says so.
  Press(late, Menu(late)->joinGameButton.Get());
  Type(late, Connect(late)->roomCodeInput.Get(), code);
  Press(late, ButtonAt(late, MenuScreen::Connect, "Join"));
  ASSERT_TRUE(StepUntil([&] { return Connect(late)->errorText->text == "Failed to connect to game!"; }));
  EXPECT_FALSE(late.net->InRoom());

  // The end of the match: every client loads the menu again, in the room.
  for (Client* c : {&host, &guest}) c->In([&] { c->Manager()->HostBackToMenu(); });
  ASSERT_TRUE(StepUntil([&] { return host.InScene("Menu") && guest.InScene("Menu"); }));
  Step(3);
  for (Client* c : {&host, &guest}) {
    SCOPED_TRACE(c->world->Name());
    // Loading the menu scene again must not treat the client as freshly started: it stays in its
    // room and opens on the lobby, with the buttons in their in-room layout.
    ASSERT_TRUE(c->net->InRoom()) << "no start-up reset takes the client out of its room";
    MenuUI* m = Menu(*c);
    EXPECT_EQ(Shown(*c), "L");
    EXPECT_EQ(Lobby(*c)->roomCode->text, code);
    EXPECT_EQ(Lobby(*c)->gameSettingsText->text, "Most kills in 1 mins\nMap: Roof");
    EXPECT_TRUE(m->lobbyButton->gameObject().activeSelf());
    EXPECT_FALSE(m->createGameButton->gameObject().activeSelf());
    EXPECT_FALSE(m->joinGameButton->interactable);
    EXPECT_TRUE(m->settingsButton->interactable) << "the settings stay usable after a match";
    EXPECT_EQ(Lobby(*c)->playerUI[1].nameText->text, guest.net->DisplayName());
  }
  EXPECT_TRUE(Visible(Lobby(host)->startGameButton.Get()));
  EXPECT_FALSE(Visible(Lobby(guest)->startGameButton.Get()));

  // Settings opens and the way back to the lobby is the lobby button.
  guest.In([&] { Menu(guest)->SetScreen(MenuScreen::Start); });
  Press(guest, Menu(guest)->settingsButton.Get());
  EXPECT_EQ(Shown(guest), "s");
  Press(guest, ButtonAt(guest, MenuScreen::Settings, "Back"));
  Press(guest, Menu(guest)->lobbyButton.Get());
  EXPECT_EQ(Shown(guest), "L");

  // Back in the lobby the room takes joiners again.
  ASSERT_TRUE(StepUntil([&] { return server.FindRoom(code)->open; }));
  // Cid is still on the join screen and his field still holds the code from the refused attempt,
  // so pressing Join again is enough.
  Press(late, ButtonAt(late, MenuScreen::Connect, "Join"));
  ASSERT_TRUE(StepUntil([&] { return late.net->InRoom(); }));
  ASSERT_TRUE(StepUntil([&] { return Lobby(host)->playerUI[2].nameText->text == late.net->DisplayName(); }));
}

TEST_F(MenuFlow, ALostConnectionIsShownLocksCreateAndJoinAndRejoinsTheRoom) {
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  const std::string code = CreateAndJoinThroughMenus();
  Step(3);
  // The guest's peer id on the server is its endpoint number (server 1, host 2).
  network.Sever(3);
  ASSERT_TRUE(StepUntil([&] { return !guest.net->IsConnected(); }));
  Step();
  MenuUI* m = Menu(guest);
  EXPECT_EQ(m->connectionStatus->text, MenuUI::kConnectionLostText);
  // Losing the connection also undoes the in-room layout: the create button is back in place of
  // the lobby button, but locked like the join button until the client is connected again.
  EXPECT_EQ(Shown(guest), "S");
  EXPECT_TRUE(m->createGameButton->gameObject().activeSelf());
  EXPECT_FALSE(m->lobbyButton->gameObject().activeSelf());
  EXPECT_FALSE(m->createGameButton->interactable);
  EXPECT_FALSE(m->joinGameButton->interactable);

  // No control is pressed here; the client must reconnect and get back into the room by itself.
  // That takes more than one exchange, hence the larger step limit.
  ASSERT_TRUE(StepUntil([&] { return guest.net->InRoom(); }, 600));
  Step(3);
  EXPECT_EQ(guest.net->RoomName(), code);
  EXPECT_EQ(m->connectionStatus->text, "");
  EXPECT_EQ(Shown(guest), "L");
  // Still two members, so the guest came back to its own place and was not added as a third.
  EXPECT_EQ(host.net->Members().size(), 2u);
}

// The match's quit control: the HUD's corner button, bound to quitgame.
GameObject* QuitControl(Client& c) {
  return c.In([&]() -> GameObject* {
    GameObject* hud = c.world->Find("HUD");
    return hud ? hud->FindChild("Quit") : nullptr;
  });
}

// Both conditions are needed: the scene can be loaded before the match is under way. The manager
// is checked for null first, so this can be polled while a client is still in the menu.
bool Playing(Client& c) {
  GameManager* gm = c.Game();
  return c.InScene("Game") && gm && gm->gameState == GameState::Playing;
}

TEST_F(MenuFlow, TheMatchsQuitControlTakesOnePlayerOutOfTheRoomAndTheOthersPlayOn) {
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  Client& third = AddClient("Cid");
  const std::string code = CreateAndJoinThroughMenus();
  Press(host, Lobby(host)->startGameButton.Get());
  ASSERT_TRUE(StepUntil([&] { return Playing(host) && Playing(guest) && Playing(third); }, 1200));
  // Characters are numbered by join order from 0, so 1 is Bob's. Seeing it present now gives
  // meaning to the later wait for it to be null.
  ASSERT_NE(host.Character(1), nullptr);

  GameObject* quit = QuitControl(guest);
  ASSERT_NE(quit, nullptr);
  // thumb-sized, in a corner, clear of the status panels
  const RectF r = RectTransform::Of(*quit)->screenRect();
  EXPECT_GE(r.w, 48.0f);
  EXPECT_GE(r.h, 48.0f);
  Press(guest, quit);
  ASSERT_TRUE(StepUntil([&] { return guest.InScene("Menu") && !guest.net->InRoom(); }));
  Step(3);
  EXPECT_EQ(Shown(guest), "S");
  EXPECT_TRUE(Visible(Menu(guest)->createGameButton.Get()));

  ASSERT_TRUE(StepUntil([&] { return host.Character(1) == nullptr && third.Character(1) == nullptr; }))
      << "the quitter's character is removed for the others";
  // The match is given another 30 steps, so one that ends shortly after the departure is caught as
  // well.
  Step(30);
  for (Client* c : {&host, &third}) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_TRUE(Playing(*c)) << "the others play on";
    EXPECT_EQ(c->net->Members().size(), 2u);
    // The numbers do not close up when a player leaves: Ann keeps 0 and Cid keeps 2, with a gap at
    // 1. The lobby differs here, since its slots move up.
    EXPECT_NE(c->Character(0), nullptr);
    EXPECT_NE(c->Character(2), nullptr);
  }
  EXPECT_EQ(server.FindRoom(code)->actors.size(), 2u);
}

TEST_F(MenuFlow, TheHostQuittingTheMatchLeavesTheOthersPlayingUntilOneIsLeftAlone) {
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  Client& third = AddClient("Cid");
  CreateAndJoinThroughMenus();
  Press(host, Lobby(host)->startGameButton.Get());
  ASSERT_TRUE(StepUntil([&] { return Playing(host) && Playing(guest) && Playing(third); }, 1200));

  Press(host, QuitControl(host));
  ASSERT_TRUE(StepUntil([&] { return host.InScene("Menu") && !host.net->InRoom(); }));
  // Time for the master role to pass on and the characters to be made again before they are
  // counted.
  Step(120);
  for (Client* c : {&guest, &third}) {
    SCOPED_TRACE(c->world->Name());
    EXPECT_TRUE(Playing(*c)) << "the new master made the characters again";
    // Exactly two: the quitter's character has to be gone, and remaking the others must leave
    // neither a missing one nor a double.
    EXPECT_EQ(c->world->FindAllWithTag("Player").size(), 2u);
  }
  Press(guest, QuitControl(guest));
  ASSERT_TRUE(StepUntil([&] { return third.InScene("Menu"); })) << "alone in the room, the match is over";
  Step(3);
  // The last player reaches the menu because the match ended, not by quitting, so the room is kept
  // and the lobby shows. A player who quits lands on the start screen outside the room.
  EXPECT_EQ(Shown(third), "L");
  EXPECT_TRUE(third.net->InRoom());
}

TEST_F(MenuFlow, TheJoinScreenTakesTheKeyboardAtOnceAndReturnJoins) {
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));
  Press(host, Menu(host)->createGameButton.Get());
  ASSERT_TRUE(StepUntil([&] { return host.net->InRoom() && host.net->RoomProperties().size() == 3; }));
  const std::string code = host.net->RoomName();

  Press(guest, Menu(guest)->joinGameButton.Get());
  InputField* field = Connect(guest)->roomCodeInput.Get();
  EXPECT_TRUE(field->focused()) << "the code field has the keyboard without a press";
  // The text goes straight to the input. The Type helper would press the field first and so hide a
  // field that had not taken the keyboard by itself.
  guest.input->TypeText(code);
  Step();
  EXPECT_EQ(field->text(), code);
  Return(guest);
  ASSERT_TRUE(StepUntil([&] { return guest.net->InRoom(); })) << "Return joins";
  EXPECT_EQ(Shown(guest), "L");
}

TEST_F(MenuFlow, TheMatchSettingsScreenMarksTheCurrentMapAndMode) {
  Client& host = AddClient("Ann");
  // With a single client this just creates the room, as there is nobody left to join.
  CreateAndJoinThroughMenus();
  struct Case {
    const char* name;
    std::string map;
    std::int32_t mode, prop;
    const char* modeButton;
  };
  const Case cases[] = {
      {"defaults", "", 0, 5, "K5"},
      {"a timed match on another map", "Towers", 1, 120, "T120"},
      {"a kill target", "Pit", 0, 20, "K20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty map name means the room's own defaults are tested, so nothing is written for that
    // case.
    if (!c.map.empty())
      host.In([&] {
        host.net->SetRoomProperties({{"map", c.map}, {"gamemode", c.mode}, {"gamemodeprop", c.prop}});
      });
    Step(5);
    // The name is read back from the room, which lets the default case work without naming a map
    // here.
    const std::string map = std::get<std::string>(*host.net->RoomProperty("map"));
    Press(host, Lobby(host)->gameSettingsButton.Get());
    ASSERT_EQ(Shown(host), "G");
    GameSettingsScreen* screen = Menu(host)->gameSettingsScreen.Get();
    int marked = 0;
    for (const Ref<GameObject>& b : screen->MapButtons()) {
      const bool on = GameSettingsScreen::Marked(*b->GetComponentInChildren<Button>());
      marked += on;
      EXPECT_EQ(on, b->GetComponentInChildren<UIText>()->text == map) << b->GetComponentInChildren<UIText>()->text;
    }
    for (const auto& m : screen->modeButtons) {
      const bool on = GameSettingsScreen::Marked(*m.button);
      marked += on;
      EXPECT_EQ(on, m.button->gameObject().name == c.modeButton) << m.button->gameObject().name;
    }
    // The checks in the loops would also pass if the room's map had no button, since nothing would
    // be marked and nothing expected. The total catches that: it would be 1.
    EXPECT_EQ(marked, 2) << "one map and one mode";
    // Returns to the lobby, where the next case needs the settings button to be visible for its
    // press.
    Press(host, ButtonAt(host, MenuScreen::GameSettings, "Back"));
  }
}

// On a server that keeps no seats; with a seat the match goes on.
TEST_F(MenuFlow, AConnectionLostDuringTheMatchIsSaidOnTheMenusScreen) {
  // Set before any client connects, so the guest has no seat to come back to. Once its connection
  // is cut it drops out of the match to the menu, where the notice must explain why.
  server.SetSeatTtlCap(0);
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  CreateAndJoinThroughMenus();
  Press(host, Lobby(host)->startGameButton.Get());
  ASSERT_TRUE(StepUntil([&] { return Playing(host) && Playing(guest); }, 1200));
  // The guest's peer id on the server is its endpoint number (server 1, host 2).
  network.Sever(3);
  ASSERT_TRUE(StepUntil([&] { return guest.InScene("Menu"); }));
  Step(3);
  MenuUI* m = Menu(guest);
  EXPECT_TRUE(Visible(m->noticeBox.Get()));
  EXPECT_EQ(m->noticeText->text, NetworkManager::kConnectionLostNotice);
}

}  // namespace
}  // namespace qm::test
