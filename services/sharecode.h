// Invites friends to the lobby's room: one press captures the finished
// frame, saves it as "shared img.png" in the cache folder and opens the
// share sheet with that picture, the subject "Quillmarch" and an
// invitation that carries the store link and the room code, and a link that
// opens the room in a browser when the room's server has a public address.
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
  // With `inviteLink` (see InviteLink) the text ends by offering it.
  static std::string InvitationText(std::string_view storeLink, std::string_view roomCode,
                                    std::string_view inviteLink = {});
  // "URL/#CODE", which opens the room in a browser; empty without an
  // address or with a code that is not plain letters and digits.
  static std::string InviteLink(std::string_view publicUrl, std::string_view roomCode);

  // The text the lobby's room code label shows right now; the menu binds it.
  std::function<std::string()> roomCodeLabel;
  // The address the invitation links to (http(s)://HOST:PORT); unset: the
  // room server's, as the room tells it (NetClient::PublicUrl).
  std::function<std::string()> publicUrl;
  // The screenshot could not be written: nothing was shared.
  Event<> onShareFailed;
  // The invitation went to the share sheet: what to tell the player, the
  // sheet's own notice when it gives one at once.
  Event<const std::string&> onShared;
  static constexpr const char* kSharedNotice = "Invitation shared";

  // Bound to the share button; every press runs a routine of its own.
  void shareroomcode();
  Routine TakeSSAndShare();
};

}  // namespace qm
