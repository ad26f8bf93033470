// The five screens of the menu scene; a 32-bit integer on purpose, so a
// value from a binding or a test that is none of them stays representable.
#pragma once

#include <cstdint>

namespace qm {

enum class MenuScreen : std::int32_t {
  Start = 0,
  Lobby = 1,
  Connect = 2,
  Settings = 3,
  GameSettings = 4,
};

}  // namespace qm
