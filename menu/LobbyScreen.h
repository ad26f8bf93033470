// The lobby of the room the client is in: the room code, one slot per
// member in ascending actor number (the local name in bold, empty slots
// grey), the two-line match settings text, and the host-only buttons that
// open the match settings and start the match.
//
// Start-up: no reset runs. A client whose menu loads while in a room is
// back from a match and stays in that room's lobby; its settings text is
// built from the room at once (no property report comes, the client never
// left), and a host reopens the room to joiners, which was closed for the
// match. "UpdateUI" arrives through the menu's network view.
#pragma once

#include <functional>

#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Event.h"
#include "platform/engine/Ref.h"

namespace qm {

class Button;
class UIImage;
class UIText;
class MenuUI;
class NetClient;
struct RoomMember;

class LobbyScreen : public Component {
 public:
  struct LobbyScreenPlayerUI {
    Ref<UIText> nameText;
    Ref<UIImage> playerImage;
  };

  static constexpr std::int32_t kDefaultGameMode = 0;  // ScoreBased
  static constexpr std::int32_t kDefaultGameModeProp = 5;
  static constexpr float kNoticeSeconds = 3;
  // After the name of a member whose link is lost while its seat is kept.
  static constexpr const char* kReconnectingMark = "(reconnecting)";

  Ref<UIText> roomCode;
  std::vector<LobbyScreenPlayerUI> playerUI;
  Ref<Button> startGameButton;
  Ref<Button> gameSettingsButton;
  // Bots beside the host: the program supplies what adding and removing
  // one means; without it the two buttons stay hidden.
  Ref<Button> addBotButton;
  Ref<Button> removeBotButton;
  std::function<void()> addBot;
  std::function<void()> removeBot;
  std::function<bool(std::int32_t actor)> isBot;
  // Gives the lobby its bot controls: the host row makes room for them.
  void ShowBotControls(std::function<void()> add, std::function<void()> remove,
                       std::function<bool(std::int32_t actor)> isBotFn);
  Ref<UIText> gameSettingsText;
  Ref<MenuUI> menu;
  // A short notice line (a failed share).
  Ref<UIText> noticeText;

  void UpdateUI();
  void OnSetScreen() { UpdateUI(); }
  void CheckIfMasterClient();
  void SetGameSettingsText();
  void OnLeaveLobby();
  void OnStartGame();
  void OnGameSettings();
  void ShowNotice(const std::string& text);

  // The first line of the settings text for a mode and its number.
  static std::string GameModeLine(std::int32_t gameMode, std::int32_t gameModeProp);

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  NetClient* Client() const;
  void OnJoined();
  void OnPropertiesChanged(const std::vector<std::string>& keys);
  void OnMasterSwitched();

  std::vector<std::pair<Event<>*, EventToken>> tokens_;
  EventToken memberJoined_ = 0, memberLeft_ = 0, propsChanged_ = 0, masterSwitched_ = 0;
  EventToken memberInactive_ = 0, memberResumed_ = 0;
  TimerId noticeTimer_ = 0;
};

}  // namespace qm
