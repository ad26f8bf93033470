// What reaches the input state: keys, pointers (mouse and touch alike),
// typed text and quit requests. SDL's events and code (tests, bots) produce
// the same records, queued and applied at the start of the next frame.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/Math.h"
#include "platform/input/KeyCode.h"

namespace qm {

// The mouse's pointer id; fingers use their touch finger id (never -1).
inline constexpr std::int64_t kMousePointerId = -1;

struct PointerEvent {
  enum class Kind { Down, Up, Move };
  Kind kind = Kind::Move;
  std::int64_t id = kMousePointerId;
  // Window coordinates in SDL's logical points: origin top-left, y down.
  Vec2 position;
};

struct InputEvent {
  enum class Kind { KeyDown, KeyUp, Pointer, Text, Quit, ReleaseAllKeys };
  Kind kind = Kind::KeyDown;
  KeyCode key = KeyCode::None;
  PointerEvent pointer;
  std::string text;  // UTF-8, for Kind::Text
};

}  // namespace qm
