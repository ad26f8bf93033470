// Translation of SDL2 keyboard codes into the engine's numbering. Kept free
// of SDL's headers so callers need not include them.
#pragma once

#include <cstdint>

#include "platform/input/KeyCode.h"

namespace qm {

// `sdlKeycode` is an SDL_Keycode, `sdlScancode` an SDL_Scancode. The keycode
// decides; letters and digits fall back to the scancode when the layout
// produces a character outside ASCII. Unknown keys map to KeyCode::None.
KeyCode KeyCodeFromSdl(std::int32_t sdlKeycode, std::int32_t sdlScancode = 0);

}  // namespace qm
