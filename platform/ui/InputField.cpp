/*
 * Edits and draws one line of UTF-8 text. Keyboard input reaches OnKeyboard, goes through Type or
 * Backspace and ends in SetText, which compares, stores and raises onValueChanged. The focus is
 * held by the world's UIPointerState: Focus and Blur ask it for a change, while OnFocus and OnBlur
 * record the result and switch SDL text input on or off.
 */
#include "platform/ui/InputField.h"

#include <SDL.h>

#include <cmath>

#include "platform/engine/World.h"
#include "platform/input/Input.h"
#include "platform/ui/UIPointerState.h"

namespace qm {

namespace {
// In UTF-8 the bytes after the first of a character have the form 10xxxxxx.
bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Typed text may carry line breaks and tabs from a paste: one line only.
std::string Printable(std::string_view s) {
  // The unsigned cast below lets bytes from 0x80 up through; as signed chars they would be
  // negative and be dropped, breaking multi-byte characters.
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  return out;
}
}  // namespace

std::size_t InputField::CountCharacters(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += !Continuation(static_cast<unsigned char>(c));
  return n;
}

std::string InputField::Limited(std::string_view value) const {
  if (characterLimit_ <= 0) return std::string(value);
  std::size_t chars = 0, i = 0;
  for (; i < value.size(); ++i) {
    if (!Continuation(static_cast<unsigned char>(value[i]))) {
      // Stops at the first byte of the character past the limit, so none is split: limit 2 on
      // "aéb" stops at index 3 and keeps 3 bytes.
      if (chars == static_cast<std::size_t>(characterLimit_)) break;
      ++chars;
    }
  }
  return std::string(value.substr(0, i));
}

void InputField::SetTextWithoutNotify(std::string_view value) { text_ = Limited(value); }

void InputField::SetText(std::string_view value) {
  // Copied before the assignment, because Backspace and SetCharacterLimit pass in text_ itself.
  std::string next = Limited(value);
  if (next == text_) return;
  text_ = std::move(next);
  onValueChanged.Invoke(text_);
}

void InputField::SetCharacterLimit(int limit) {
  characterLimit_ = limit < 0 ? 0 : limit;
  SetText(text_);
}

void InputField::Type(std::string_view utf8) {
  if (!interactable) return;
  std::string add = Printable(utf8);
  if (add.empty()) return;
  SetText(text_ + add);
}

void InputField::Backspace() {
  if (!interactable || text_.empty()) return;
  // Steps back to the last character's first byte: for "aé", 3 bytes long, end goes from 2 to 1
  // and one byte is kept.
  std::size_t end = text_.size() - 1;
  while (end > 0 && Continuation(static_cast<unsigned char>(text_[end]))) --end;
  SetText(std::string_view(text_).substr(0, end));
}

void InputField::Focus() {
  if (!interactable || !isActiveAndEnabled()) return;
  UIPointerState::Of(world()).SetFocus(this);
}

void InputField::Blur() {
  UIPointerState& s = UIPointerState::Of(world());
  // Without this check, disabling an unfocused field would take the focus from another.
  if (s.focused.Get() == this) s.SetFocus(nullptr);
}

void InputField::OnFocus() {
  focused_ = true;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_StartTextInput();
}

void InputField::OnBlur() {
  focused_ = false;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_StopTextInput();
  onEndEdit.Invoke(text_);
}

void InputField::OnDisable() { Blur(); }

void InputField::OnKeyboard(Input& input) {
  const bool ctrl = input.GetKey(KeyCode::LeftControl) || input.GetKey(KeyCode::RightControl);
  if (ctrl && input.GetKeyDown(KeyCode::V)) {
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_HasClipboardText()) {
      // SDL hands over a copy that the caller must free.
      char* clip = SDL_GetClipboardText();
      Paste(clip ? clip : "");
      SDL_free(clip);
    }
  } else if (!input.TextThisFrame().empty()) {
    Type(input.TextThisFrame());
  }
  if (input.GetKeyDown(KeyCode::Backspace)) Backspace();
  if (input.GetKeyDown(KeyCode::Return) || input.GetKeyDown(KeyCode::KeypadEnter)) {
    onSubmit.Invoke(text_);
    Blur();
  }
}

void InputField::DrawUI(UIDrawContext& ctx) {
  Painter& p = ctx.painter;
  RectF box{ctx.rect.x + paddingX * ctx.scale.x, ctx.rect.y, ctx.rect.w - 2 * paddingX * ctx.scale.x, ctx.rect.h};
  TextStyle style;
  style.pixelSize = std::max(1, static_cast<int>(std::lround(fontSize * ctx.scale.y)));
  style.bold = bold;
  style.vAlign = VAlign::Middle;
  const bool empty = text_.empty();
  style.color = empty ? placeholderColor : textColor;
  // A long value (wide letters up to the limit) is drawn smaller rather
  // than run out of the field; the caret keeps its room after it.
  const int smallest = std::max(1, static_cast<int>(std::lround(8 * ctx.scale.y)));
  // At scale 2 this is 4 + 4 = 8 pixels: the caret's width of 4, the gap of 2 before it and 2 to
  // spare.
  const float caretRoom = 4 + std::max(2.0f, ctx.scale.x * 2);
  const std::string& shown = empty && !focused_ ? placeholder : text_;
  style.pixelSize = p.FitText(shown, style.pixelSize, bold, 0, {box.w - caretRoom, box.h}, smallest);
  p.DrawText(shown, box, style);
  const Vec2 m = shown.empty() ? Vec2{} : p.MeasureText(shown, style.pixelSize, bold);
  drawn_ = {box.x, box.y + (box.h - m.y) * 0.5f, m.x, m.y};
  if (empty && !focused_) return;
  // A caret after the text, blinking twice a second.
  if (!focused_ || std::fmod(ctx.time, 1.0f) >= 0.5f) return;
  // Empty text counts as zero width, so the caret then sits 2 pixels from the padded left edge.
  float width = empty ? 0 : p.MeasureText(text_, style.pixelSize, bold).x;
  float caretH = style.pixelSize * 1.1f;
  p.FillRect({std::round(box.x + width + 2), std::round(box.y + (box.h - caretH) * 0.5f), std::max(2.0f, ctx.scale.x * 2),
              std::round(caretH)},
             textColor);
}

}  // namespace qm
