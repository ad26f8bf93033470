/*
 * Converts SDL's two codes for a key to a KeyCode in stages, where the first match wins. Control
 * characters and printable ASCII pass through by value, keys that SDL numbers outside ASCII are
 * looked up in kSpecial, and what is left goes by its physical position through FromScancode.
 * Nothing is stored between calls.
 */
#include "platform/input/SdlKeyMap.h"

#include <SDL.h>

#include <array>

namespace qm {

namespace {
struct Pair {
  SDL_Keycode sdl;
  KeyCode key;
};

// SDL builds these keycodes from the scancode plus a high bit, so their values can't be passed
// through and each needs its own row. A key missing here falls through to FromScancode, which
// knows just letters and digits, and comes out as None.
constexpr std::array kSpecial{
    Pair{SDLK_UP, KeyCode::UpArrow},
    Pair{SDLK_DOWN, KeyCode::DownArrow},
    Pair{SDLK_RIGHT, KeyCode::RightArrow},
    Pair{SDLK_LEFT, KeyCode::LeftArrow},
    Pair{SDLK_INSERT, KeyCode::Insert},
    Pair{SDLK_HOME, KeyCode::Home},
    Pair{SDLK_END, KeyCode::End},
    Pair{SDLK_PAGEUP, KeyCode::PageUp},
    Pair{SDLK_PAGEDOWN, KeyCode::PageDown},
    Pair{SDLK_PAUSE, KeyCode::Pause},
    Pair{SDLK_KP_0, KeyCode::Keypad0},
    Pair{SDLK_KP_1, KeyCode::Keypad1},
    Pair{SDLK_KP_2, KeyCode::Keypad2},
    Pair{SDLK_KP_3, KeyCode::Keypad3},
    Pair{SDLK_KP_4, KeyCode::Keypad4},
    Pair{SDLK_KP_5, KeyCode::Keypad5},
    Pair{SDLK_KP_6, KeyCode::Keypad6},
    Pair{SDLK_KP_7, KeyCode::Keypad7},
    Pair{SDLK_KP_8, KeyCode::Keypad8},
    Pair{SDLK_KP_9, KeyCode::Keypad9},
    Pair{SDLK_KP_PERIOD, KeyCode::KeypadPeriod},
    Pair{SDLK_KP_DIVIDE, KeyCode::KeypadDivide},
    Pair{SDLK_KP_MULTIPLY, KeyCode::KeypadMultiply},
    Pair{SDLK_KP_MINUS, KeyCode::KeypadMinus},
    Pair{SDLK_KP_PLUS, KeyCode::KeypadPlus},
    Pair{SDLK_KP_ENTER, KeyCode::KeypadEnter},
    Pair{SDLK_KP_EQUALS, KeyCode::KeypadEquals},
    Pair{SDLK_F1, KeyCode::F1},
    Pair{SDLK_F2, KeyCode::F2},
    Pair{SDLK_F3, KeyCode::F3},
    Pair{SDLK_F4, KeyCode::F4},
    Pair{SDLK_F5, KeyCode::F5},
    Pair{SDLK_F6, KeyCode::F6},
    Pair{SDLK_F7, KeyCode::F7},
    Pair{SDLK_F8, KeyCode::F8},
    Pair{SDLK_F9, KeyCode::F9},
    Pair{SDLK_F10, KeyCode::F10},
    Pair{SDLK_F11, KeyCode::F11},
    Pair{SDLK_F12, KeyCode::F12},
    Pair{SDLK_RSHIFT, KeyCode::RightShift},
    Pair{SDLK_LSHIFT, KeyCode::LeftShift},
    Pair{SDLK_RCTRL, KeyCode::RightControl},
    Pair{SDLK_LCTRL, KeyCode::LeftControl},
    Pair{SDLK_RALT, KeyCode::RightAlt},
    Pair{SDLK_LALT, KeyCode::LeftAlt},
};

// Position counts here, not the character. The key that types é on a French layout has
// SDL_SCANCODE_2, one past SDL_SCANCODE_1, so it gives 49 + 1 = 50, which is Alpha2.
KeyCode FromScancode(std::int32_t sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
    return static_cast<KeyCode>(ToInt(KeyCode::A) + (sc - SDL_SCANCODE_A));
  // SDL orders the digit row 1..9 then 0.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
    return static_cast<KeyCode>(ToInt(KeyCode::Alpha1) + (sc - SDL_SCANCODE_1));
  if (sc == SDL_SCANCODE_0) return KeyCode::Alpha0;
  // Also the result for the default scancode 0, SDL_SCANCODE_UNKNOWN.
  return KeyCode::None;
}
}  // namespace

KeyCode KeyCodeFromSdl(std::int32_t sdlKeycode, std::int32_t sdlScancode) {
  // SDL2 gives printable keys and the control characters their ASCII value
  // (letters lower case), which is the engine's numbering too.
  if (sdlKeycode == SDLK_BACKSPACE || sdlKeycode == SDLK_TAB || sdlKeycode == SDLK_RETURN ||
      sdlKeycode == SDLK_ESCAPE || sdlKeycode == SDLK_DELETE)
    return static_cast<KeyCode>(sdlKeycode);
  // 127 is left out because Delete was matched above. A code in this range need not have a named
  // enumerator: '!' passes through as 33.
  if (sdlKeycode >= 32 && sdlKeycode < 127) {
    // The enum has no upper-case codes, so 'Q' (81) becomes 113, KeyCode::Q.
    if (sdlKeycode >= 'A' && sdlKeycode <= 'Z') sdlKeycode += 'a' - 'A';
    return static_cast<KeyCode>(sdlKeycode);
  }
  for (const Pair& p : kSpecial)
    if (p.sdl == sdlKeycode) return p.key;
  return FromScancode(sdlScancode);
}

}  // namespace qm
