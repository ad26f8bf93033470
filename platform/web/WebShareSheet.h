// The browser's share sheet: navigator.share with the screenshot attached
// where the browser shares files, else with the text and the invitation
// link; where there is no share sheet (most desktop browsers), the text
// goes to the clipboard and a notice says so. The link opens this page on
// the room: PAGE_ORIGIN/#CODE.
#pragma once

#include <string>

#include "platform/share/ShareSheet.h"

namespace qm {

class WebShareSheet : public ShareSheet {
 public:
  void Share(const ShareRequest& request) override;

  // The invitation link for a room code on this page's server.
  static std::string InvitationLink(const std::string& origin, const std::string& roomCode);
};

}  // namespace qm
