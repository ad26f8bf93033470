// The desktop's share sheet. A desktop has no system-wide sheet to hand a
// picture and a text to, so it makes both easy to pass on by hand: the text
// goes to the clipboard (through SDL, while SDL video is up) and the log
// says where the picture is. A short notice for the player says the same;
// the screen that started the share shows it.
#pragma once

#include <functional>
#include <string>

#include "platform/engine/Event.h"
#include "platform/share/ShareSheet.h"

namespace qm {

class DesktopShareSheet : public ShareSheet {
 public:
  DesktopShareSheet();
  void Share(const ShareRequest& request) override;

  // Puts text on the clipboard; false when there is none. SDL by default.
  std::function<bool(const std::string&)> copyToClipboard;

  static std::string CopiedNotice(const std::string& filePath);
  static std::string NotCopiedNotice(const std::string& filePath);
};

}  // namespace qm
