// Invites friends to the lobby's room: one press captures the finished
// frame, saves it as "shared img.png" in the cache folder and opens the
// share sheet with that picture, the subject "Quillmarch" and an
// invitation that carries the store link and the room code.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/engine/Component.h"
#include "platform/engine/Event.h"
#include "platform/engine/Routine.h"

namespace qm {

class sharecode : public Component {
 public:
  static constexpr const char* kFileName = "shared img.png";
  static constexpr const char* kSubject = "Quillmarch";
  // A build setting.
  static const char* StoreLink();
  static std::string InvitationText(std::string_view storeLink, std::string_view roomCode);

  // The text the lobby's room code label shows right now; the menu binds it.
  std::function<std::string()> roomCodeLabel;
  // The screenshot could not be written: nothing was shared.
  Event<> onShareFailed;

  // Bound to the share button; every press runs a routine of its own.
  void shareroomcode();
  Routine TakeSSAndShare();
};

}  // namespace qm
