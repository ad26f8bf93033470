/*
 * Builds the invitation and hands it to the browser. Share takes a code only while in a room,
 * InvitationLink makes the link from it, and qm_share tries the share sheet, then the clipboard,
 * then a notice showing the link. The outcome arrives after Share has returned and goes only to
 * the page and the console, so the caller learns nothing of it.
 */
#include "platform/web/WebShareSheet.h"

#include <emscripten.h>

#include "platform/engine/Log.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/web/WebPage.h"

namespace qm {

namespace {

// The share sheet needs the user's recent tap; the press that started the
// share was at most a few frames ago. Every refusal ends in the clipboard.
EM_JS(void, qm_share, (const char* path, const char* subject, const char* text, const char* link), {
  var title = UTF8ToString(subject), body = UTF8ToString(text), url = UTF8ToString(link);
  var full = url ? body + ' ' + url : body;
  var copied = function() {
    QuillmarchPage.notice('The invitation is copied: paste it to your friends.');
    console.log('share: copied to the clipboard');
  };
  var toClipboard = function() {
    // Browsers leave out navigator.clipboard on pages that are not a secure context, such as plain
    // http from another machine, so it is tested before use.
    if (navigator.clipboard && navigator.clipboard.writeText) {
      // The second function runs when the browser refuses the write, for instance for lack of
      // permission.
      navigator.clipboard.writeText(full).then(copied, function() {
        QuillmarchPage.notice('Sharing is not available here. Room link: ' + (url || body));
        console.log('share: no clipboard');
      });
    } else {
      QuillmarchPage.notice('Sharing is not available here. Room link: ' + (url || body));
      console.log('share: no clipboard');
    }
  };
  if (!navigator.share) { toClipboard(); return; }
  var data = {title: title, text: body};
  if (url) data.url = url;
  var file = null;
  try {
    // A picture that cannot be read throws, which leaves file null, and the share goes on with
    // text alone. The path pointer is read here, before the call returns; the later callbacks use
    // only JavaScript copies.
    var bytes = FS.readFile(UTF8ToString(path));
    file = new File([bytes], 'quillmarch.png', {type: 'image/png'});
  } catch (e) {
  }
  if (file && navigator.canShare && navigator.canShare({files: [file]})) data.files = [file];
  navigator.share(data).then(function() {
    console.log('share: shared' + (data.files ? ' with the picture' : ""));
  }, function(e) {
    // The player closing the sheet is no failure.
    if (e && e.name === 'AbortError') { console.log('share: closed'); return; }
    // Any other refusal still leaves the player with something to paste.
    toClipboard();
  });
});

}  // namespace

std::string WebShareSheet::InvitationLink(const std::string& origin, const std::string& roomCode) {
  // An empty link is false in JavaScript, so the body then goes out alone and data.url stays
  // unset.
  if (origin.empty() || roomCode.empty()) return "";
  // Code "ABCD" gives the origin followed by "/#ABCD". Browsers keep the part after # to
  // themselves and do not send it in the page request.
  return origin + "/#" + roomCode;
}

void WebShareSheet::Share(const ShareRequest& request) {
  std::string code;
  // Without a client or a room the code stays empty, and the invitation carries no link.
  if (NetClient* net = NetClient::Of(World::Current()); net && net->InRoom()) code = net->RoomName();
  const std::string link = InvitationLink(browser::PageOrigin(), code);
  LogInfo("Sharing the invitation" + (link.empty() ? std::string() : " " + link) + ".");
  qm_share(request.filePath.c_str(), request.subject.c_str(), request.text.c_str(), link.c_str());
}

}  // namespace qm
