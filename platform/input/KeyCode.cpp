/*
 * Turns a key code into display text. KeyName first tries the three runs of consecutive codes
 * (letters, digits, F1 to F12) and indexes a name array by the distance from the run's first code;
 * a code outside them is searched for in kNames. The views returned point at string literals, so
 * they stay valid for as long as the program runs.
 */
#include "platform/input/KeyCode.h"

#include <array>

namespace qm {

namespace {
struct Named {
  KeyCode code;
  std::string_view name;
};

// Codes outside the three runs. A key left out here, such as Quote or Keypad0, is reported as
// "Unknown".
constexpr std::array kNames{
    Named{KeyCode::Backspace, "Backspace"},   Named{KeyCode::Tab, "Tab"},
    Named{KeyCode::Return, "Return"},         Named{KeyCode::Pause, "Pause"},
    Named{KeyCode::Escape, "Escape"},         Named{KeyCode::Space, "Space"},
    Named{KeyCode::Delete, "Delete"},         Named{KeyCode::KeypadEnter, "KeypadEnter"},
    Named{KeyCode::UpArrow, "UpArrow"},       Named{KeyCode::DownArrow, "DownArrow"},
    Named{KeyCode::RightArrow, "RightArrow"}, Named{KeyCode::LeftArrow, "LeftArrow"},
    Named{KeyCode::Insert, "Insert"},         Named{KeyCode::Home, "Home"},
    Named{KeyCode::End, "End"},               Named{KeyCode::PageUp, "PageUp"},
    Named{KeyCode::PageDown, "PageDown"},     Named{KeyCode::RightShift, "RightShift"},
    Named{KeyCode::LeftShift, "LeftShift"},   Named{KeyCode::RightControl, "RightControl"},
    Named{KeyCode::LeftControl, "LeftControl"}, Named{KeyCode::RightAlt, "RightAlt"},
    Named{KeyCode::LeftAlt, "LeftAlt"},
};

// Entry i must name the code i places after A; the same holds for kDigits from Alpha0 and
// kFunction from F1.
constexpr std::string_view kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                         "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                         "S", "T", "U", "V", "W", "X", "Y", "Z"};
constexpr std::string_view kDigits[] = {"Alpha0", "Alpha1", "Alpha2", "Alpha3", "Alpha4",
                                        "Alpha5", "Alpha6", "Alpha7", "Alpha8", "Alpha9"};
constexpr std::string_view kFunction[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                          "F7", "F8", "F9", "F10", "F11", "F12"};
}  // namespace

std::string_view KeyName(KeyCode k) {
  const int c = ToInt(k);
  if (c >= ToInt(KeyCode::A) && c <= ToInt(KeyCode::Z)) return kLetters[c - ToInt(KeyCode::A)];
  if (c >= ToInt(KeyCode::Alpha0) && c <= ToInt(KeyCode::Alpha9)) return kDigits[c - ToInt(KeyCode::Alpha0)];
  // F5 is 286, and 286 - 282 = 4 picks "F5".
  if (c >= ToInt(KeyCode::F1) && c <= ToInt(KeyCode::F12)) return kFunction[c - ToInt(KeyCode::F1)];
  for (const Named& n : kNames)
    if (n.code == k) return n.name;
  return "Unknown";
}

}  // namespace qm
