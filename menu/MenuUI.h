// The menu scene's controller: shows one of the five screens at a time and
// tells it to refresh, keeps create, join and settings unusable until the
// client is on the service, switches the main buttons between the in-room
// and out-of-room layouts, opens the lobby when a room is created, and, when
// the scene loads while the client is still in a room (the return from a
// match), opens that room's lobby at once.
//
// Scene assembly: MenuUI, the four screen controllers and the menu's
// NetworkView (scene view id sceneview::Menu) sit on one interface object;
// every field below is set by the scene.
//
// Beyond the layouts: a lost connection shows `connectionStatus` (saying
// the connection was lost, also when the loss threw the player out of a
// match into this menu), takes the client out of a lobby it can no longer
// be in and locks create and join until the client is back; the client's
// own back-off reconnects it, and the lobby's room is tried again once it is.
#pragma once

#include <string>
#include <vector>

#include "menu/MenuScreen.h"
#include "platform/engine/Component.h"
#include "platform/engine/Event.h"
#include "platform/engine/Ref.h"

namespace qm {

class GameObject;
class Button;
class UIText;
class NetworkView;
class NetClient;
class LobbyScreen;
class ConnectScreen;
class SettingsScreen;
class GameSettingsScreen;
class ScreenAnimator;
struct NetDisconnect;

class MenuUI : public Component {
 public:
  static constexpr const char* kConnectingText = "Connecting…";
  static constexpr const char* kConnectionLostText = "Connection lost. Reconnecting…";
  static constexpr const char* kConnectionLostForGoodText = "Connection lost.";

  Ref<GameObject> startScreenObj;
  Ref<GameObject> lobbyScreenObj;
  Ref<GameObject> connectScreenObj;
  Ref<GameObject> settingsScreenObj;
  Ref<GameObject> gameSettingsScreenObj;
  Ref<Button> createGameButton;
  Ref<Button> joinGameButton;
  Ref<Button> settingsButton;
  Ref<Button> quitButton;
  Ref<Button> lobbyButton;
  // "Rejoin match": offered on the start screen while a seat from an
  // earlier run is stored and the client is on the service, out of a room;
  // `rejoinMakesRoom` is hidden meanwhile (it takes its place).
  Ref<Button> rejoinButton;
  Ref<GameObject> rejoinMakesRoom;
  Ref<LobbyScreen> lobbyScreen;
  Ref<ConnectScreen> connectScreen;
  Ref<SettingsScreen> settingsScreen;
  Ref<GameSettingsScreen> gameSettingsScreen;
  Ref<ScreenAnimator> screenAnimator;
  Ref<NetworkView> netView;
  // The small connection line; empty while connected.
  Ref<UIText> connectionStatus;
  // A notice over the screens for a few seconds (a share, a match that
  // ended early); its box is hidden while there is none.
  Ref<GameObject> noticeBox;
  Ref<UIText> noticeText;
  static constexpr float kNoticeSeconds = 4;
  void ShowNotice(const std::string& text, float seconds = kNoticeSeconds);

  void SetScreen(MenuScreen screen);
  void EnableLobbyButton();
  void DisableLobbyButton();
  void EndGameReturnToLobby();

  void OnCreateGameButton();
  void OnJoinGameButton();
  void OnSettingsButton();
  void OnQuitButton();
  void OnLobbyButton();
  void OnRejoinButton();

  // The screen last asked for (also when it is none of the five).
  MenuScreen CurrentScreen() const { return current_; }

  void OnEnable() override;
  void OnDisable() override;
  void Start() override;
  void Update() override;

 private:
  NetClient* Client() const;
  void OnConnected();
  void OnRoomCreated();
  void OnJoined();
  void OnLeftRoom();
  void OnDisconnected(const NetDisconnect& d);
  void OnResumed();
  void SetMainButtonsInteractable(bool on);
  void RefreshRejoin();

  MenuScreen current_ = MenuScreen::Start;
  std::string roomOfLobby_;  // the room this client is in, kept past a lost link
  std::string rejoinRoom_;
  std::vector<std::pair<Event<>*, EventToken>> tokens_;
  EventToken disconnectedToken_ = 0, storedSeatToken_ = 0, resumeFailedToken_ = 0;
  TimerId noticeTimer_ = 0;
};

}  // namespace qm
