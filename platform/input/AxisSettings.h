// How a named axis (for example "Horizontal") is made from keys.
#pragma once

#include <string>
#include <vector>

#include "platform/input/KeyCode.h"

namespace qm {

struct AxisSettings {
  std::string name;
  std::vector<KeyCode> negative;
  std::vector<KeyCode> positive;
  // Units per second the value moves toward ±1 while a key is held.
  float sensitivity = 3;
  // Units per second the value falls back to 0 once no key is held.
  float gravity = 3;
  // Pressing the opposite direction jumps to 0 first instead of sliding
  // through it, so a reversal does not drift the wrong way for a moment.
  bool snap = true;
};

}  // namespace qm
