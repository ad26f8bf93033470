// Runs the room flow without the menu: create a room (or join one by its
// code), write the match settings, wait for enough members, start. Lives
// across scene loads. Used by the command line (--create, --join) and bots.
#pragma once

#include <functional>
#include <string>

#include "platform/engine/World.h"

namespace qm {

// The room a run asks for: the command line fills one, and it is handed
// as a whole to a bot or an AutoMatch.
struct MatchRequest {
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
};

class AutoMatch : public Component, public MatchRequest {
 public:
  void Request(const MatchRequest& request) { static_cast<MatchRequest&>(*this) = request; }

  void Update() override;

  bool MatchStarted() const { return started_; }

 private:
  bool requested_ = false, settingsWritten_ = false, started_ = false, entered_ = false;
  float retryAt_ = 0;
};

}  // namespace qm
