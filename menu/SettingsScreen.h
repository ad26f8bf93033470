// The player settings screen: the display name and the sound volume, both
// stored. A rename while in a room tells every lobby there to refresh.
// The stored volume is applied when the menu loads, so it holds from launch
// and not only once the screen has been opened.
#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Ref.h"

namespace qm {

class InputField;
class Slider;
class MenuUI;

class SettingsScreen : public Component {
 public:
  Ref<InputField> playerNameInput;
  Ref<Slider> volumeSlider;
  Ref<MenuUI> menu;

  void OnSetScreen();
  void UpdatePlayerName();
  void UpdateVolume();

  void Awake() override;
};

}  // namespace qm
