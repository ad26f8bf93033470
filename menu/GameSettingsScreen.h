// The match settings screen the host opens from the lobby: one button per
// map of the "Maps" folder, and controls for the kill target and the time
// limit; each choice writes the room properties and goes back to the lobby.
// When it opens, the buttons of the room's current map and mode are marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Ref.h"
#include "platform/render/Color.h"

namespace qm {

class Button;
class GameObject;
class MenuUI;

class GameSettingsScreen : public Component {
 public:
  // Template path of one map button (a Button with a UIText on it or below).
  std::string mapButtonTemplate;
  // The layout container the map buttons go under.
  Ref<GameObject> mapContainer;
  Ref<MenuUI> menu;
  // The mode controls the scene made, with the choice each one writes.
  struct ModeButton {
    std::int32_t gameMode = 0, gameModeProp = 0;
    Ref<Button> button;
  };
  std::vector<ModeButton> modeButtons;
  // How a marked (current) and an unmarked button's picture is tinted.
  Color markedTint = Color::FromBytes(255, 201, 74);
  Color unmarkedTint = Color::White();

  void LoadMaps();
  // Marks the current map and mode.
  void OnSetScreen();
  static bool Marked(const Button& b);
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
