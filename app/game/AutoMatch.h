// Runs the room flow without the menu: create a room (or join one by its
// code), write the match settings, wait for enough members, start. Lives
// across scene loads. Used by the command line (--create, --join) and bots.
#pragma once

#include <functional>
#include <string>

#include "platform/engine/World.h"

namespace qm {

class AutoMatch : public Component {
 public:
  enum class Role { Host, Join };

  Role role = Role::Host;
  std::string code;      // Join: the room to join
  int players = 1;       // Host: start once the room has this many members
  std::string map;       // Host: empty for the first map in "Maps"
  int mode = 0;          // GameModeType
  int modeValue = 5;     // kills to win, or seconds
  std::function<void(const std::string&)> onRoomCode;  // Host: the room exists
  // A refused create or join is asked again every few seconds; without, a
  // refusal is final (a lobby's bot must not wait for a seat to come free).
  bool retry = true;

  void Update() override;

  bool MatchStarted() const { return started_; }

 private:
  bool requested_ = false, settingsWritten_ = false, started_ = false, entered_ = false;
  float retryAt_ = 0;
};

}  // namespace qm
