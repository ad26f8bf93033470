// A one-line text field. A press on it gives it the keyboard focus (and
// starts SDL text input); a press elsewhere takes it away. While focused,
// typed text is appended, Backspace removes the last character, Ctrl+V
// pastes the clipboard, Return ends the edit. `characterLimit` (0: none)
// counts characters, not bytes; longer input is cut at the limit.
// Every change of the text raises onValueChanged with the new text, also
// a change made by a listener (which raises it once more).
#pragma once

#include <string>
#include <string_view>

#include "platform/engine/Event.h"
#include "platform/render/Color.h"
#include "platform/ui/PointerHandler.h"

namespace qm {

class InputField : public PointerHandler {
 public:
  bool interactable = true;
  Event<const std::string&> onValueChanged;
  Event<const std::string&> onEndEdit;
  // Return pressed while focused (before the edit ends).
  Event<const std::string&> onSubmit;

  std::string placeholder;
  int fontSize = 24;  // canvas units
  bool bold = false;
  Color textColor = Color::White();
  Color placeholderColor = Color(1, 1, 1, 0.45f);
  float paddingX = 10;  // canvas units

  const std::string& text() const { return text_; }
  // Cut to the limit; raises onValueChanged when the text changes.
  void SetText(std::string_view value);
  void SetTextWithoutNotify(std::string_view value);
  int characterLimit() const { return characterLimit_; }
  // Cuts the current text too (silently when it does not change).
  void SetCharacterLimit(int limit);

  // Editing as the keyboard does it; also for code.
  void Type(std::string_view utf8);
  void Backspace();
  void Paste(std::string_view utf8) { Type(utf8); }

  bool focused() const { return focused_; }
  // Takes the keyboard focus from code (what a press does).
  void Focus();
  void Blur();

  static std::size_t CountCharacters(std::string_view utf8);

  bool Focusable() const override { return interactable; }
  void OnFocus() override;
  void OnBlur() override;
  void OnKeyboard(Input& input) override;
  void OnDisable() override;
  void DrawUI(UIDrawContext& ctx) override;
  // Where the last frame drew the text or placeholder, in screen pixels.
  const RectF& drawnRect() const { return drawn_; }

 private:
  std::string Limited(std::string_view value) const;

  std::string text_;
  int characterLimit_ = 0;
  bool focused_ = false;
  RectF drawn_;
};

}  // namespace qm
