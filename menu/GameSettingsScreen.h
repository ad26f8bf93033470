// The match settings screen the host opens from the lobby: one button per
// map of the "Maps" folder, and controls for the kill target and the time
// limit; each choice writes the room properties and goes back to the lobby.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Ref.h"

namespace qm {

class GameObject;
class MenuUI;

class GameSettingsScreen : public Component {
 public:
  // Template path of one map button (a Button with a UIText on it or below).
  std::string mapButtonTemplate;
  // The layout container the map buttons go under.
  Ref<GameObject> mapContainer;
  Ref<MenuUI> menu;

  void LoadMaps();
  void OnSetScreen() {}
  void OnSelectMap(const std::string& mapName);
  void OnGameModeKills(std::int32_t kills);
  void OnGameModeTime(std::int32_t time);

  // The map buttons made at load, in listing order.
  const std::vector<Ref<GameObject>>& MapButtons() const { return mapButtons_; }

  void Awake() override;
  void Start() override;

 private:
  void BackToLobby();
  std::vector<Ref<GameObject>> mapButtons_;
};

}  // namespace qm
