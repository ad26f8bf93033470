/*
 * Hands a share request over by copying its text to the clipboard, logging the file path and
 * raising a notice. Share makes one clipboard attempt, and its outcome picks both the log line and
 * the notice.
 */
#include "platform/share/DesktopShareSheet.h"

#include <SDL.h>

#include "platform/engine/Log.h"

namespace qm {

namespace {

bool SdlClipboard(const std::string& text) {
  // The clipboard belongs to the video subsystem; without it there is none.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  // SDL returns 0 on success, so the comparison turns that into true.
  return SDL_SetClipboardText(text.c_str()) == 0;
}

}  // namespace

DesktopShareSheet::DesktopShareSheet() : copyToClipboard(SdlClipboard) {}

std::string DesktopShareSheet::CopiedNotice(const std::string& filePath) {
  return "Invitation copied to the clipboard. Screenshot saved at " + filePath;
}

std::string DesktopShareSheet::NotCopiedNotice(const std::string& filePath) {
  return "Invitation written to the log. Screenshot saved at " + filePath;
}

void DesktopShareSheet::Share(const ShareRequest& request) {
  // An empty copyToClipboard counts as no clipboard; calling an empty std::function would throw.
  const bool copied = copyToClipboard && copyToClipboard(request.text);
  if (copied)
    LogInfo("Share: the invitation is on the clipboard");
  else
    LogInfo("Share: no clipboard; the invitation is the line above");
  LogInfo("Share: the screenshot is at " + request.filePath);
  onNotice.Invoke(copied ? CopiedNotice(request.filePath) : NotCopiedNotice(request.filePath));
}

}  // namespace qm
