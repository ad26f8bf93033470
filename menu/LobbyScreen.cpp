/*
 * Shows the room's members and match settings, and gives the master the controls to start and
 * configure the match. Joining, member notices and the UpdateUI network call lead to UpdateUI,
 * which redraws the slots from the ordered member list and then sets which buttons show. The
 * settings text has its own path and is rebuilt from the room properties when the map or mode
 * changes. The master also keeps the room's open flag: open in the lobby, closed when the match
 * starts.
 */
#include "menu/LobbyScreen.h"

#include "platform/ui/GridLayout.h"

#include "menu/MenuUI.h"
#include "net/NetCatalogue.h"
#include "net/NetworkManager.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/render/Color.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Button.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIText.h"

namespace qm {

namespace {
const Color kTaken{1, 1, 1, 1};
const Color kEmpty{0.5f, 0.5f, 0.5f, 1};

std::vector<std::string> MapNames(World& w) {
  if (const Resources* res = w.GetService<Resources>()) return res->List(respath::Maps, &w.GetLog());
  return Resources().List(respath::Maps, &w.GetLog());
}
}  // namespace

NetClient* LobbyScreen::Client() const { return NetClient::Of(&world()); }

void LobbyScreen::Awake() {
  menu = gameObject().GetComponent<MenuUI>();
  NetworkView* view = menu ? menu->netView.Get() : nullptr;
  if (!view) {
    LogError("The lobby needs the menu's NetworkView; \"UpdateUI\" from other players cannot reach it.");
    return;
  }
  // The handler sits on the menu's view, not on one of the lobby's own, so the menu has to be
  // found first.
  view->On(std::string(rpc::UpdateUI), this, &LobbyScreen::UpdateUI);
}

void LobbyScreen::Start() {
  NetClient* client = Client();
  // Being in a room this early means the scene was entered with the room kept, not by a join from
  // this screen. OnStartGame may have closed that room, so its master opens it again.
  if (!client || !client->InRoom()) return;
  SetGameSettingsText();
  if (client->IsMasterClient()) client->SetRoomOpen(true);
}

void LobbyScreen::OnEnable() {
  NetClient* client = Client();
  if (!client) return;
  tokens_ = {{&client->onJoined, client->onJoined.Subscribe([this] { OnJoined(); })}};
  memberJoined_ = client->onMemberJoined.Subscribe([this](const RoomMember&) { UpdateUI(); });
  memberLeft_ = client->onMemberLeft.Subscribe([this](const RoomMember&) { UpdateUI(); });
  propsChanged_ =
      client->onPropertiesChanged.Subscribe([this](const std::vector<std::string>& k) { OnPropertiesChanged(k); });
  masterSwitched_ = client->onMasterSwitched.Subscribe([this](const RoomMember&) { OnMasterSwitched(); });
  memberInactive_ = client->onMemberInactive.Subscribe([this](const RoomMember&) { UpdateUI(); });
  memberResumed_ = client->onMemberResumed.Subscribe([this](const RoomMember&) { UpdateUI(); });
}

void LobbyScreen::OnDisable() {
  NetClient* client = Client();
  if (!client) return;
  for (auto& [event, token] : tokens_) event->Unsubscribe(token);
  tokens_.clear();
  client->onMemberJoined.Unsubscribe(memberJoined_);
  client->onMemberLeft.Unsubscribe(memberLeft_);
  client->onPropertiesChanged.Unsubscribe(propsChanged_);
  client->onMasterSwitched.Unsubscribe(masterSwitched_);
  client->onMemberInactive.Unsubscribe(memberInactive_);
  client->onMemberResumed.Unsubscribe(memberResumed_);
}

void LobbyScreen::UpdateUI() {
  NetClient* client = Client();
  NetworkManager* manager = NetworkManager::inst;
  if (!client || !client->InRoom() || !manager) {
    LogError("The lobby was refreshed outside a room; it shows nothing new.");
    return;
  }
  const std::vector<RoomMember> members = manager->GetOrderedPlayerList();
  if (roomCode) roomCode->text = client->RoomName();
  // The loop runs over the slots, not the members: with 4 slots and 2 members the last two are
  // emptied, and members beyond the last slot are not shown.
  for (std::size_t i = 0; i < playerUI.size(); ++i) {
    LobbyScreenPlayerUI& slot = playerUI[i];
    if (i < members.size()) {
      if (slot.nameText) {
        slot.nameText->text = members[i].name;
        // isBot is empty until ShowBotControls sets it, and calling an empty std::function throws.
        if (isBot && isBot(members[i].actorNumber)) slot.nameText->text += " (bot)";
        if (members[i].inactive) slot.nameText->text += std::string(" ") + kReconnectingMark;
        slot.nameText->fontStyle = members[i].isLocal ? FontStyle::Bold : FontStyle::Normal;
      }
      if (slot.playerImage) slot.playerImage->color = kTaken;
    } else {
      if (slot.nameText) slot.nameText->text.clear();
      if (slot.playerImage) slot.playerImage->color = kEmpty;
    }
  }
  // A change of members can also change the master, so the buttons are set again with each
  // refresh.
  CheckIfMasterClient();
}

void LobbyScreen::CheckIfMasterClient() {
  NetClient* client = Client();
  // Without a client nobody counts as master, and the master's buttons are hidden.
  const bool master = client && client->IsMasterClient();
  if (startGameButton) startGameButton->gameObject().SetActive(master);
  if (gameSettingsButton) gameSettingsButton->gameObject().SetActive(master);
  // The bot buttons need both callbacks as well, so they stay hidden until ShowBotControls has
  // supplied them.
  const bool bots = master && addBot && removeBot;
  if (addBotButton) addBotButton->gameObject().SetActive(bots);
  if (removeBotButton) removeBotButton->gameObject().SetActive(bots);
}

// Mode 0 with 20 gives "First to 20 kills". In mode 1 the value is in seconds: 45 stays "45 secs",
// 300 becomes "5 mins", and 150 shows as 2 because only whole minutes count. An unknown mode gives
// an empty line.
std::string LobbyScreen::GameModeLine(std::int32_t gameMode, std::int32_t gameModeProp) {
  if (gameMode == 0) return "First to " + std::to_string(gameModeProp) + " kills";
  if (gameMode != 1) return {};
  if (gameModeProp >= 60) return "Most kills in " + std::to_string(gameModeProp / 60) + " mins";
  return "Most kills in " + std::to_string(gameModeProp) + " secs";
}

void LobbyScreen::SetGameSettingsText() {
  NetClient* client = Client();
  if (!client || !gameSettingsText) return;
  const NetValue* map = client->RoomProperty(roomprop::Map);
  const NetValue* mode = client->RoomProperty(roomprop::GameMode);
  const NetValue* prop = client->RoomProperty(roomprop::GameModeProp);
  const auto* mapName = map ? std::get_if<std::string>(map) : nullptr;
  const auto* modeValue = mode ? std::get_if<std::int32_t>(mode) : nullptr;
  const auto* propValue = prop ? std::get_if<std::int32_t>(prop) : nullptr;
  // A missing property and one of the wrong type both arrive here as null. All three are needed,
  // so the text is never built from only some of them.
  if (!mapName || !modeValue || !propValue) {
    LogError("The room's match settings need \"map\" (string), \"gamemode\" and \"gamemodeprop\" (integers); "
             "the settings text stays as it is.");
    return;
  }
  gameSettingsText->text = GameModeLine(*modeValue, *propValue) + "\nMap: " + *mapName;
}

void LobbyScreen::OnLeaveLobby() {
  if (NetClient* client = Client()) client->LeaveRoom();
  if (!menu) return;
  menu->SetScreen(MenuScreen::Start);
  // The counterpart of EnableLobbyButton in OnJoined: the button is on offer only while there is a
  // room to return to.
  menu->DisableLobbyButton();
}

// The room refuses joiners for the length of the match: a player who came
// in mid-match would have no character and would stall the next set-up.
void LobbyScreen::OnStartGame() {
  NetworkManager* manager = NetworkManager::inst;
  if (!manager || !manager->netView) {
    LogError("The match cannot start: the NetworkManager or its NetworkView is missing.");
    return;
  }
  NetClient* client = Client();
  // The room is closed before the start call goes out, so that nobody joins between the two.
  if (client && client->IsMasterClient()) client->SetRoomOpen(false);
  // The call goes to this client too, so the host starts the match through the same handler as the
  // others.
  manager->netView->Rpc(rpc::HostStartGame, RpcTarget::All);
}

void LobbyScreen::OnGameSettings() {
  if (menu) menu->SetScreen(MenuScreen::GameSettings);
}

void LobbyScreen::ShowNotice(const std::string& text) {
  if (!noticeText) return;
  noticeText->text = text;
  // A newer notice gets its full time, because the timer of the one it replaces is stopped.
  if (noticeTimer_ != 0) CancelInvoke(noticeTimer_);
  noticeTimer_ = Invoke(
      [this] {
        // The id is dropped as the timer fires, so the next notice has nothing stale to cancel.
        noticeTimer_ = 0;
        // Tested again because the label may have gone while the timer ran.
        if (noticeText) noticeText->text.clear();
      },
      kNoticeSeconds);
}

void LobbyScreen::OnJoined() {
  if (menu) menu->EnableLobbyButton();
  NetClient* client = Client();
  // Only the master writes the defaults; a later joiner doing so would overwrite the settings
  // already chosen.
  if (client && client->IsMasterClient()) {
    const std::vector<std::string> maps = MapNames(world());
    if (maps.empty()) {
      LogError("There is no map under \"Maps\"; the room gets no default match settings.");
    } else {
      // The first map in the listing is the default. The three properties go in one call, so
      // SetGameSettingsText is not left with an incomplete set.
      client->SetRoomProperties({{std::string(roomprop::Map), maps.front()},
                                 {std::string(roomprop::GameMode), kDefaultGameMode},
                                 {std::string(roomprop::GameModeProp), kDefaultGameModeProp}});
    }
  }
  UpdateUI();
}

void LobbyScreen::OnPropertiesChanged(const std::vector<std::string>& keys) {
  // One matching key is enough, since the text is rebuilt from all three properties; returning
  // avoids a second rebuild when both keys come together.
  for (const std::string& k : keys)
    if (k == roomprop::Map || k == roomprop::GameMode) {
      SetGameSettingsText();
      return;
    }
}

void LobbyScreen::OnMasterSwitched() {
  NetClient* client = Client();
  // The former master may have closed the room before it went, so the new one opens it again.
  if (client && client->IsMasterClient()) client->SetRoomOpen(true);
}

void LobbyScreen::ShowBotControls(std::function<void()> add, std::function<void()> remove,
                                  std::function<bool(std::int32_t actor)> isBotFn) {
  addBot = std::move(add);
  removeBot = std::move(remove);
  isBot = std::move(isBotFn);
  // The button row is widened to hold the two bot buttons beside start and settings: four cells of
  // 128 and three gaps of 16 take 560 across. Without a grid on the parent the layout stays as it
  // is.
  if (startGameButton)
    if (GameObject* row = startGameButton->gameObject().parent())
      if (auto* grid = row->GetComponent<GridLayout>()) {
        grid->columns = 4;
        grid->cellSize = {128, 84};
        grid->spacing = {16, 14};
      }
  // Shows the bot buttons at once if this client is the master, without waiting for the next
  // refresh.
  CheckIfMasterClient();
}

}  // namespace qm
