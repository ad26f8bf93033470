#include "menu/GameSettingsScreen.h"

#include "menu/MenuUI.h"
#include "net/NetCatalogue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Button.h"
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
  const std::vector<std::string> maps =
      configured ? configured->List(respath::Maps, &world().GetLog()) : Resources().List(respath::Maps, &world().GetLog());
  for (const std::string& name : maps) {
    GameObject* b = world().Instantiate(mapButtonTemplate, {}, 0, mapContainer.Get());
    if (!b) continue;
    if (UIText* label = b->GetComponentInChildren<UIText>(true)) label->text = name;
    if (Button* button = b->GetComponentInChildren<Button>(true))
      button->onClick.Subscribe([this, name] { OnSelectMap(name); });
    mapButtons_.push_back(b);
  }
}

void GameSettingsScreen::OnSelectMap(const std::string& mapName) {
  if (NetClient* client = NetClient::Of(&world()))
    client->SetRoomProperties({{std::string(roomprop::Map), mapName}});
  BackToLobby();
}

void GameSettingsScreen::OnGameModeKills(std::int32_t kills) {
  if (NetClient* client = NetClient::Of(&world()))
    client->SetRoomProperties(
        {{std::string(roomprop::GameMode), std::int32_t{0}}, {std::string(roomprop::GameModeProp), kills}});
  BackToLobby();
}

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
