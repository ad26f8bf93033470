// What the match HUD tells a player beside the rules' own lines: each
// status panel's player name, with the local player's own panel marked; a
// short feed of the last kills (killer and victim); for the dead local
// player the seconds until the respawn; and during the winner's hang time
// a scoreboard of every player's kills under the winner's line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "match/PlayerManager.h"
#include "platform/engine/World.h"

namespace qm {

class UIText;

class HudFeed : public Component {
 public:
  static constexpr std::size_t kFeedLines = 3;
  static constexpr float kFeedSeconds = 5;
  static constexpr const char* kYouMark = "You";

  struct Panel {
    Ref<UIText> name;
    Ref<GameObject> youMark;  // shown on the local player's panel only
  };
  std::vector<Panel> panels;  // by player id
  Ref<UIText> killFeed;
  Ref<UIText> respawnText;
  Ref<UIText> scoreboard;

  // "Ann killed Bob"; "Respawn in 3"; one "Ann  4 kills" line per player.
  static std::string KillLine(const std::string& killer, const std::string& victim);
  static std::string RespawnLine(float secondsLeft);
  static std::string ScoreboardText(const std::vector<const NetworkPlayer*>& players);

  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  void OnPlayerInitialized(std::int32_t id);
  void OnKill(const KillCredit& kill);
  void OnGameWin(std::int32_t winner);
  void ShowFeed();

  struct FeedLine {
    std::string text;
    float until = 0;
  };
  std::vector<FeedLine> feed_;
  bool respawnShown_ = false;
  EventToken initToken_ = 0, killToken_ = 0, winToken_ = 0;
};

}  // namespace qm
