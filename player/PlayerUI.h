// A player's status panel: hearts, kill count, the held spell's icon and
// its cooldown overlay. Bound to its character when the registry announces
// the panel's player id; every client keeps all panels itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/World.h"
#include "platform/render/Color.h"

namespace qm {

class Player;
class PlayerAttack;
class UIImage;
class UIText;

class PlayerUI : public Component {
 public:
  std::vector<Ref<GameObject>> hearts;  // shown while i < curHp
  Ref<UIText> scoreText;
  Ref<UIImage> spellIcon;
  Ref<UIImage> spellCooldown;  // drawn by fill amount
  // Shown while the player's link is lost: "Reconnecting..." and the seconds left.
  Ref<GameObject> reconnecting;
  Ref<UIText> reconnectingText;
  Color playerColor = Color::White();
  std::int32_t id = 0;
  Ref<Player> player;
  bool spellCooldownActive = false;

  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

  void OnPlayerInitialized(std::int32_t playerID);
  void UpdateHealth();
  void UpdateScore();
  void SetSpellIcon(const std::string& icon);
  void SetCooldown(PlayerAttack* attack = nullptr);
  // What the panel says of a player whose seat is kept for `secondsLeft`.
  static std::string ReconnectingText(double secondsLeft);

 private:
  void ShowReconnecting();
  EventToken token_ = 0;
};

}  // namespace qm
