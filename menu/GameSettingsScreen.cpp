/*
 * Offers the maps and modes and writes the chosen one into the room properties. The choice is kept
 * in the room, not here: OnSetScreen reads the properties back and tints the buttons that match,
 * so the marks date from the last time the screen opened. Map and mode are written separately, so
 * choosing one leaves the other alone.
 */
#include "menu/GameSettingsScreen.h"

#include "menu/MenuUI.h"
#include "net/NetCatalogue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Button.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIText.h"

namespace qm {

void GameSettingsScreen::Awake() { menu = gameObject().GetComponent<MenuUI>(); }

void GameSettingsScreen::Start() { LoadMaps(); }

void GameSettingsScreen::LoadMaps() {
  if (!mapContainer || !world().HasTemplate(mapButtonTemplate)) {
    LogError("The match settings screen needs a map container and the map button template '" + mapButtonTemplate +
             "'; it offers no maps.");
    return;
  }
  const Resources* configured = world().GetService<Resources>();
  // Without a configured Resources service, a default one does the listing.
  const std::vector<std::string> maps =
      configured ? configured->List(respath::Maps, &world().GetLog()) : Resources().List(respath::Maps, &world().GetLog());
  for (const std::string& name : maps) {
    GameObject* b = world().Instantiate(mapButtonTemplate, {}, 0, mapContainer.Get());
    if (!b) continue;
    if (UIText* label = b->GetComponentInChildren<UIText>(true)) label->text = name;
    // The name is captured by value, because the list it comes from is gone once LoadMaps returns.
    if (Button* button = b->GetComponentInChildren<Button>(true))
      button->onClick.Subscribe([this, name] { OnSelectMap(name); });
    mapButtons_.push_back(b);
  }
}

namespace {
void Tint(Button* b, Color c) {
  if (!b) return;
  if (UIImage* img = b->gameObject().GetComponent<UIImage>()) img->color = c;
}
}  // namespace

bool GameSettingsScreen::Marked(const Button& b) {
  const UIImage* img = b.gameObject().GetComponent<UIImage>();
  // A static method has no screen to ask, so the default markedTint is taken from a temporary one.
  return img && img->color == GameSettingsScreen{}.markedTint;
}

void GameSettingsScreen::OnSetScreen() {
  NetClient* client = NetClient::Of(&world());
  if (!client) return;
  const NetValue* map = client->RoomProperty(roomprop::Map);
  const NetValue* mode = client->RoomProperty(roomprop::GameMode);
  const NetValue* prop = client->RoomProperty(roomprop::GameModeProp);
  // get_if gives null for a missing property as well as for one of the wrong type; either way no
  // button of that kind is marked.
  const auto* mapName = map ? std::get_if<std::string>(map) : nullptr;
  const auto* modeValue = mode ? std::get_if<std::int32_t>(mode) : nullptr;
  const auto* propValue = prop ? std::get_if<std::int32_t>(prop) : nullptr;
  for (const Ref<GameObject>& o : mapButtons_) {
    if (!o) continue;
    const UIText* label = o->GetComponentInChildren<UIText>(true);
    const bool current = mapName && label && label->text == *mapName;
    Tint(o->GetComponentInChildren<Button>(true), current ? markedTint : unmarkedTint);
  }
  for (const ModeButton& m : modeButtons) {
    // Both numbers must agree: with mode 0 and value 10 in the room, a button for mode 1 and value
    // 10 stays unmarked.
    const bool current = modeValue && propValue && *modeValue == m.gameMode && *propValue == m.gameModeProp;
    Tint(m.button.Get(), current ? markedTint : unmarkedTint);
  }
}

void GameSettingsScreen::OnSelectMap(const std::string& mapName) {
  if (NetClient* client = NetClient::Of(&world()))
    client->SetRoomProperties({{std::string(roomprop::Map), mapName}});
  BackToLobby();
}

// Mode 0 is the kill target: 20 kills writes 0 and 20. Both go in one call so that the mode is not
// sent without its number.
void GameSettingsScreen::OnGameModeKills(std::int32_t kills) {
  if (NetClient* client = NetClient::Of(&world()))
    client->SetRoomProperties(
        {{std::string(roomprop::GameMode), std::int32_t{0}}, {std::string(roomprop::GameModeProp), kills}});
  BackToLobby();
}

// Mode 1 is the time limit, in seconds: the lobby shows 300 as 5 mins.
void GameSettingsScreen::OnGameModeTime(std::int32_t time) {
  if (NetClient* client = NetClient::Of(&world()))
    client->SetRoomProperties(
        {{std::string(roomprop::GameMode), std::int32_t{1}}, {std::string(roomprop::GameModeProp), time}});
  BackToLobby();
}

void GameSettingsScreen::BackToLobby() {
  if (menu) menu->SetScreen(MenuScreen::Lobby);
}

}  // namespace qm
