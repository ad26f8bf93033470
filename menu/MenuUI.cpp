/*
 * Drives the menu: presses and network events both lead to SetScreen, which shows one of the five
 * screens, and to the button states that fit the connection. OnEnable attaches the handlers, Start
 * matches the screen and buttons to the client's present state, and later events keep them in
 * step. Two strings carry the room across a lost link: roomOfLobby_ names the room the client is
 * in, and OnDisconnected copies it to rejoinRoom_ when that room must be joined again. OnConnected
 * uses the copy up, while OnResumed drops it.
 */
#include "menu/MenuUI.h"

#include "menu/ConnectScreen.h"
#include "menu/GameSettingsScreen.h"
#include "menu/LobbyScreen.h"
#include "menu/ScreenAnimator.h"
#include "menu/SettingsScreen.h"
#include "net/NetworkManager.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/input/Input.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/ui/Button.h"
#include "platform/ui/UIText.h"

namespace qm {

namespace {
// This helper and the next two skip a reference that is not set, so a menu lacking one of these
// controls still runs.
void Show(const Ref<GameObject>& o, bool on) {
  if (o) o->SetActive(on);
}
void SetInteractable(const Ref<Button>& b, bool on) {
  if (b) b->interactable = on;
}
void ShowButton(const Ref<Button>& b, bool on) {
  if (b) b->gameObject().SetActive(on);
}
}  // namespace

NetClient* MenuUI::Client() const { return NetClient::Of(&world()); }

void MenuUI::OnEnable() {
  NetClient* client = Client();
  if (!client) return;
  // The pointers lead into the client, and each token stays paired with its event so that
  // OnDisable can undo the lot in a loop. Events that pass an argument have another type, so their
  // tokens are kept in separate fields.
  tokens_ = {
      {&client->onConnected, client->onConnected.Subscribe([this] { OnConnected(); })},
      {&client->onLeftRoom, client->onLeftRoom.Subscribe([this] { OnLeftRoom(); })},
      {&client->onRoomCreated, client->onRoomCreated.Subscribe([this] { OnRoomCreated(); })},
      {&client->onJoined, client->onJoined.Subscribe([this] { OnJoined(); })},
      {&client->onResumed, client->onResumed.Subscribe([this] { OnResumed(); })},
  };
  disconnectedToken_ = client->onDisconnected.Subscribe([this](const NetDisconnect& d) { OnDisconnected(d); });
  if (NetworkManager* nm = NetworkManager::inst) storedSeatToken_ = nm->onStoredSeatChanged.Subscribe([this] { RefreshRejoin(); });
  resumeFailedToken_ = client->onResumeFailed.Subscribe([this](const NetFailure&) {
    // Undoes the lock from OnRejoinButton, so the player can try again.
    SetInteractable(rejoinButton, true);
    ShowNotice(NetworkManager::kRejoinFailedNotice);
  });
}

void MenuUI::OnDisable() {
  NetClient* client = Client();
  // The stored event pointers lead into the client, so without one they must not be followed.
  if (!client) return;
  for (auto& [event, token] : tokens_) event->Unsubscribe(token);
  tokens_.clear();
  client->onDisconnected.Unsubscribe(disconnectedToken_);
  if (NetworkManager* nm = NetworkManager::inst) nm->onStoredSeatChanged.Unsubscribe(storedSeatToken_);
  client->onResumeFailed.Unsubscribe(resumeFailedToken_);
}

void MenuUI::RefreshRejoin() {
  NetClient* client = Client();
  NetworkManager* nm = NetworkManager::inst;
  const bool offer = client && client->IsConnected() && !client->InRoom() && nm && nm->StoredSeat();
  ShowButton(rejoinButton, offer);
  if (GameObject* o = rejoinMakesRoom.Get()) o->SetActive(!offer);
}

void MenuUI::OnRejoinButton() {
  NetworkManager* nm = NetworkManager::inst;
  if (!nm) return;
  // Locked before the call, so a second press cannot start another attempt and a failure reported
  // during the call can still unlock the button.
  SetInteractable(rejoinButton, false);
  nm->RejoinStoredSeat();
}

// The scene is built with the not-in-a-room layout. A client that is on
// the service already when the menu loads (back from a match, or after
// quitting one) gets no connection notice, so its buttons are unlocked here
// instead of staying locked until it next leaves a room.
void MenuUI::Start() {
  SetMainButtonsInteractable(false);
  Show(noticeBox, false);
  if (NetworkManager* nm = NetworkManager::inst; nm && !nm->matchEndNotice.empty()) {
    ShowNotice(nm->matchEndNotice);
    // Cleared once shown, or the next menu load would show it again.
    nm->matchEndNotice.clear();
  }
  NetClient* client = Client();
  const bool inRoom = client && client->InRoom();
  if (inRoom) {
    // No join event comes for a room entered before this menu loaded. Without the name,
    // OnDisconnected would take the client for one outside a room and leave the lobby open.
    roomOfLobby_ = client->RoomName();
    EnableLobbyButton();
    SetScreen(MenuScreen::Lobby);
  } else {
    SetScreen(MenuScreen::Start);
  }
  RefreshRejoin();
  if (!client || !client->IsConnected()) return;
  SetInteractable(createGameButton, true);
  // In a room EnableLobbyButton has hidden create, so unlocking it does no harm, but join stays in
  // view and has to remain locked.
  SetInteractable(joinGameButton, !inRoom);
  SetInteractable(settingsButton, true);
}

void MenuUI::ShowNotice(const std::string& text, float seconds) {
  if (noticeText) noticeText->text = text;
  Show(noticeBox, true);
  // An older timer would cut the new notice short: with notices of 3 seconds at 0 and at 2, the
  // first timer would close the second notice after one second.
  if (noticeTimer_ != 0) CancelInvoke(noticeTimer_);
  noticeTimer_ = Invoke(
      [this] {
        noticeTimer_ = 0;
        if (noticeText) noticeText->text.clear();
        Show(noticeBox, false);
      },
      seconds);
}

void MenuUI::Update() {
  if (!connectionStatus) return;
  NetClient* client = Client();
  if (!client) {
    connectionStatus->text = "Offline";
  } else if (client->IsConnected()) {
    connectionStatus->text = "";
  } else if (const NetDisconnect* lost = client->LinkLost()) {
    connectionStatus->text = lost->willReconnect ? kConnectionLostText : kConnectionLostForGoodText;
  } else {
    connectionStatus->text = kConnectingText;
  }
}

void MenuUI::SetScreen(MenuScreen screen) {
  // A value outside the enum matches no case below: the five screens stay hidden and current_
  // still records it.
  current_ = screen;
  Show(startScreenObj, false);
  Show(lobbyScreenObj, false);
  Show(connectScreenObj, false);
  Show(settingsScreenObj, false);
  Show(gameSettingsScreenObj, false);
  switch (screen) {
    case MenuScreen::Start:
      Show(startScreenObj, true);
      break;
    case MenuScreen::Lobby:
      Show(lobbyScreenObj, true);
      if (lobbyScreen) lobbyScreen->UpdateUI();
      break;
    case MenuScreen::Connect:
      Show(connectScreenObj, true);
      if (connectScreen) connectScreen->OnSetScreen();
      break;
    case MenuScreen::Settings:
      Show(settingsScreenObj, true);
      if (settingsScreen) settingsScreen->OnSetScreen();
      break;
    case MenuScreen::GameSettings:
      Show(gameSettingsScreenObj, true);
      if (gameSettingsScreen) gameSettingsScreen->OnSetScreen();
      break;
  }
  if (screenAnimator) screenAnimator->Restart();
}

void MenuUI::EnableLobbyButton() {
  ShowButton(lobbyButton, true);
  ShowButton(createGameButton, false);
  SetInteractable(joinGameButton, false);
}

void MenuUI::DisableLobbyButton() {
  ShowButton(lobbyButton, false);
  ShowButton(createGameButton, true);
  SetInteractable(joinGameButton, true);
}

void MenuUI::EndGameReturnToLobby() {
  EnableLobbyButton();
  SetScreen(MenuScreen::Lobby);
}

void MenuUI::OnCreateGameButton() {
  NetworkManager* manager = NetworkManager::inst;
  if (!manager) {
    LogError("There is no NetworkManager in this world; no room can be created.");
    return;
  }
  // The screen is not changed here; OnRoomCreated does that once the room exists.
  manager->CreateRoom();
}

void MenuUI::OnJoinGameButton() { SetScreen(MenuScreen::Connect); }
void MenuUI::OnSettingsButton() { SetScreen(MenuScreen::Settings); }
void MenuUI::OnLobbyButton() { SetScreen(MenuScreen::Lobby); }

void MenuUI::OnQuitButton() {
  Input* input = world().GetService<Input>();
  if (!input) {
    LogError("There is no Input in this world to take the quit request.");
    return;
  }
  input->RequestQuit();
}

void MenuUI::SetMainButtonsInteractable(bool on) {
  SetInteractable(createGameButton, on);
  SetInteractable(joinGameButton, on);
  SetInteractable(settingsButton, on);
}

void MenuUI::OnConnected() {
  SetMainButtonsInteractable(true);
  SetInteractable(rejoinButton, true);
  RefreshRejoin();
  if (rejoinRoom_.empty()) return;
  NetworkManager* manager = NetworkManager::inst;
  const std::string room = std::move(rejoinRoom_);
  // A moved-from string has no guaranteed content, hence the clear. It comes before the join, so
  // one lost link leads to one attempt.
  rejoinRoom_.clear();
  if (!manager) return;
  LogInfo("Back on the service; joining the room '" + room + "' again.");
  manager->AttemptJoinRoom(room);
}

void MenuUI::OnRoomCreated() { SetScreen(MenuScreen::Lobby); }

void MenuUI::OnJoined() {
  if (NetClient* client = Client()) roomOfLobby_ = client->RoomName();
  RefreshRejoin();
}

// Leaving a room puts the client back on the service: the same as a
// connection notice for the buttons.
void MenuUI::OnLeftRoom() {
  roomOfLobby_.clear();
  OnConnected();
}

// The link is gone and with it the room. The lobby cannot stay open on a
// room the client is no longer in; create and join wait for the reconnect.
void MenuUI::OnDisconnected(const NetDisconnect& d) {
  // A kept seat is taken back by the client itself.
  if (!roomOfLobby_.empty() && d.willReconnect && !d.seatKept) rejoinRoom_ = roomOfLobby_;
  // Read before the name is cleared. A second loss before the client is back in a room finds the
  // name empty and leaves rejoinRoom_ as it was.
  const bool wasInRoom = !roomOfLobby_.empty();
  roomOfLobby_.clear();
  if (wasInRoom) {
    DisableLobbyButton();
    if (current_ == MenuScreen::Lobby || current_ == MenuScreen::GameSettings) SetScreen(MenuScreen::Start);
  }
  // Has to come after DisableLobbyButton, which unlocks join.
  SetInteractable(createGameButton, false);
  SetInteractable(joinGameButton, false);
  RefreshRejoin();
}

// Back in the room the link was lost in, as it was: its lobby again.
void MenuUI::OnResumed() {
  rejoinRoom_.clear();
  OnJoined();
  // The order matters: this unlocks join, and EnableLobbyButton then locks it again because the
  // client is in a room.
  SetMainButtonsInteractable(true);
  EnableLobbyButton();
  SetScreen(MenuScreen::Lobby);
}

}  // namespace qm
