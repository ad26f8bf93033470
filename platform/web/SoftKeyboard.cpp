/*
 * Carries typing between the page and SDL's event queue. SyncSoftKeyboard compares SDL's text
 * input state with gShown and tells the page only about changes; the page calls the two exported
 * functions with what was typed. A Backspace spans two calls: qm_web_backspace queues the press,
 * and the next SyncSoftKeyboard the release, with gBackspaceHeld marking the time between.
 */
#include "platform/web/SoftKeyboard.h"

#include <SDL.h>
#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qm::browser {

namespace {

bool gShown = false;
bool gBackspaceHeld = false;

EM_JS(void, qm_page_text_input, (int on), {
  if (typeof QuillmarchPage !== 'undefined') QuillmarchPage.textInput(!!on);
});

void PushKey(Uint32 type) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
  e.key.keysym.sym = SDLK_BACKSPACE;
  SDL_PushEvent(&e);
}

}  // namespace

void SyncSoftKeyboard() {
  // Released here rather than straight after the press, so the world's step has had a chance to
  // see the key down.
  if (gBackspaceHeld) {
    gBackspaceHeld = false;
    PushKey(SDL_KEYUP);
  }
  const bool active = SDL_IsTextInputActive() == SDL_TRUE;
  if (active == gShown) return;
  gShown = active;
  qm_page_text_input(active ? 1 : 0);
}

}  // namespace qm::browser

// Called by the page; the text is UTF-8 from its hidden field.
extern "C" EMSCRIPTEN_KEEPALIVE void qm_web_text(const char* utf8) {
  if (!utf8 || SDL_IsTextInputActive() != SDL_TRUE) return;
  std::string_view text(utf8);
  // An SDL text event holds 31 bytes; longer text goes in pieces cut
  // between characters.
  while (!text.empty()) {
    // Forty ASCII bytes go as 31 and 9. If a two-byte character starts at byte 30, the cut moves
    // back from 31 to 30.
    std::size_t n = std::min<std::size_t>(text.size(), SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
    while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    // Nothing but continuation bytes was found, so no cut is possible and going on would loop
    // forever.
    if (n == 0) return;
    SDL_Event e;
    // Zeroing the event also supplies the terminator after the copied bytes.
    std::memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    std::memcpy(e.text.text, text.data(), n);
    SDL_PushEvent(&e);
    text.remove_prefix(n);
  }
}

extern "C" EMSCRIPTEN_KEEPALIVE void qm_web_backspace() {
  // Further calls before the release are ignored, which keeps presses and releases paired.
  if (SDL_IsTextInputActive() != SDL_TRUE || qm::browser::gBackspaceHeld) return;
  qm::browser::PushKey(SDL_KEYDOWN);
  qm::browser::gBackspaceHeld = true;
}
