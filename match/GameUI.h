// The match HUD outside the status panels: shows a panel for each player
// present, counts down from 3 once every character is placed (the master's
// countdown starts the match), shows the remaining seconds of a timed match
// and the winner's name in the winner's panel colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/World.h"

namespace qm {

class UIText;
class PlayerUI;

class GameUI : public Component {
 public:
  static inline InstSlot<GameUI> inst;
  static constexpr int kCountdownFrom = 3;

  // Panel i serves player id i; shown while the room has more than i members.
  std::vector<Ref<GameObject>> playerUIs;
  Ref<UIText> headerText;
  // Hidden (its object inactive) when not in use.
  Ref<UIText> centerText;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Start() override;
  void Update() override;

  void OnPlayersReady();
  void OnGameWin(std::int32_t winningPlayer);
  Routine Countdown(int countdownFrom);

  // The header's text for a remaining time: the whole seconds, the fraction
  // dropped toward zero (0.4 and -0.5 both read "0").
  static std::string RemainingSecondsText(float remaining);

 private:
  void ShowCenter(bool on);
  PlayerUI* PanelOf(std::int32_t playerID) const;
  // The master starts the match once the countdown is over; so does a
  // client that becomes master after its countdown ended without a start
  // (the master's link was lost in the countdown).
  void StartIfMaster();
  bool countdownOver_ = false;
  EventToken readyToken_ = 0, winToken_ = 0, masterToken_ = 0;
};

}  // namespace qm
