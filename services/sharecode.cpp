/*
 * A press starts a routine that captures the frame, writes it to a picture file, builds the
 * invitation and hands both to the share sheet. The picture comes first, so a failed write ends
 * the routine through onShareFailed before any text is built. Without a renderer or a share sheet
 * it ends with an error line and neither event fires.
 */
#include "services/sharecode.h"

#include "platform/engine/World.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/render/Png.h"
#include "platform/render/Renderer.h"
#include "platform/share/CacheFolder.h"
#include "platform/share/ShareSheet.h"

namespace qm {

const char* sharecode::StoreLink() { return QM_STORE_LINK; }

std::string sharecode::InvitationText(std::string_view storeLink, std::string_view roomCode,
                                     std::string_view inviteLink) {
  std::string text = "I want to play Quillmarch  with you! Please install from  Android: ";
  text += storeLink;
  text += "   Start game and go to join room mode and enter Room code '";
  text += roomCode;
  text += "' .Believe me this is awesome game!";
  if (!inviteLink.empty()) {
    text += " Or tap to play in your browser: ";
    text += inviteLink;
  }
  return text;
}

std::string sharecode::InviteLink(std::string_view publicUrl, std::string_view roomCode) {
  if (publicUrl.empty() || roomCode.empty()) return {};
  // Only digits and capitals pass: "AB12" gets a link, while "ab12" gets none and the invitation
  // then leaves out its browser sentence.
  for (char c : roomCode)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return {};
  while (!publicUrl.empty() && publicUrl.back() == '/') publicUrl.remove_suffix(1);
  return std::string(publicUrl) + "/#" + std::string(roomCode);
}

void sharecode::shareroomcode() { StartRoutine(TakeSSAndShare()); }

Routine sharecode::TakeSSAndShare() {
  // Waiting for the end of the frame lets the capture hold the finished picture.
  co_await EndOfFrame{};

  Renderer* renderer = world().GetService<Renderer>();
  if (!renderer) {
    world().GetLog().Error("sharecode: this world draws no screen, so there is nothing to share");
    co_return;
  }
  Image shot = renderer->CaptureFrame();

  CacheFolder* configured = world().GetService<CacheFolder>();
  const CacheFolder folder = configured ? *configured : CacheFolder();
  const std::string path = folder.File(kFileName);
  // Written through a temporary file and a rename: a reader of the old
  // picture never sees half of the new one.
  if (shot.Empty() || !folder.Ensure() || !Png::Write(path, shot)) {
    onShareFailed.Invoke();
    co_return;
  }
  shot = {};

  const std::string code = roomCodeLabel ? roomCodeLabel() : std::string();
  NetClient* net = NetClient::Of(&world());
  // A bound publicUrl wins even when it returns nothing; the client is asked only when none is
  // bound.
  const std::string base = publicUrl ? publicUrl() : net ? net->PublicUrl() : std::string();
  const std::string text = InvitationText(StoreLink(), code, InviteLink(base, code));
  world().GetLog().Info("===" + text);

  ShareSheet* sheet = world().GetService<ShareSheet>();
  if (!sheet) {
    world().GetLog().Error("sharecode: this world has no share sheet; the invitation is only in the log");
    co_return;
  }
  std::string notice;
  // The handler writes to a local of this routine, so it is removed right after Share. A notice
  // raised later is not caught, and kSharedNotice stands in.
  const EventToken token = sheet->onNotice.Subscribe([&notice](const std::string& n) { notice = n; });
  sheet->Share({path, kSubject, text});
  sheet->onNotice.Unsubscribe(token);
  onShared.Invoke(notice.empty() ? std::string(kSharedNotice) : notice);
}

}  // namespace qm
