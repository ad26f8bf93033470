/*
 * Turns input records into the key, pointer, text and axis state of one frame. SDL events and
 * calls from code both end in Push, and nothing changes until BeginFrame hands the queue to Apply
 * in arrival order. Held keys, pressed pointers and axis values carry over from frame to frame,
 * while key edges, pointer events and text start empty each time. Axes move last, because they
 * read the keys just applied.
 */
#include "platform/input/Input.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "platform/engine/Log.h"
#include "platform/input/SdlKeyMap.h"

namespace qm {

namespace {
InputEvent KeyEvent(InputEvent::Kind kind, KeyCode key) {
  InputEvent e;
  e.kind = kind;
  e.key = key;
  return e;
}

InputEvent PointerAt(PointerEvent::Kind kind, Vec2 position, std::int64_t id) {
  InputEvent e;
  e.kind = InputEvent::Kind::Pointer;
  e.pointer = {kind, id, position};
  return e;
}

// Touch positions come normalised to the window; the interface works in
// window points like the mouse.
Vec2 FingerPosition(const SDL_TouchFingerEvent& f) {
  // The named window may be gone, so the focused one stands in. With no window at all the size
  // stays 0 and the touch lands at (0, 0). In a window 800 wide, x = 0.25 becomes 200.
  SDL_Window* w = SDL_GetWindowFromID(f.windowID);
  if (!w) w = SDL_GetMouseFocus();
  if (!w) w = SDL_GetKeyboardFocus();
  int width = 0, height = 0;
  if (w) SDL_GetWindowSize(w, &width, &height);
  return {f.x * static_cast<float>(width), f.y * static_cast<float>(height)};
}
}  // namespace

Input::Input(bool pollSdl) : pollSdl_(pollSdl) {
  SetAxis({"Horizontal", {KeyCode::LeftArrow, KeyCode::A}, {KeyCode::RightArrow, KeyCode::D}});
  SetAxis({"Vertical", {KeyCode::DownArrow, KeyCode::S}, {KeyCode::UpArrow, KeyCode::W}});
}

Input* Input::Get() {
  World* w = World::Current();
  return w ? w->GetService<Input>() : nullptr;
}

void Input::BeginFrame(World& world) {
  // Cleared before polling, so a claim made by an onSdlEvent listener during PollSdl holds for
  // this frame.
  pointerClaimed_ = false;
  if (pollSdl_) PollSdl();
  down_.reset();
  up_.reset();
  pointerEvents_.clear();
  text_.clear();
  std::vector<InputEvent> events;
  // Polling has to come before this swap for SDL's events to count in this frame. The swap also
  // empties the queue, so each record is applied once.
  events.swap(queue_);
  for (const InputEvent& e : events) Apply(e);
  UpdateAxes(world.DeltaTime());
}

// The bitsets hold kMaxKeyCode bits and their operator[] checks no bounds, so a key must pass here
// before it is used as an index.
bool Input::Valid(KeyCode key) { return ToInt(key) > 0 && ToInt(key) < kMaxKeyCode; }

bool Input::GetKey(KeyCode key) const {
  if (!Valid(key)) return false;
  const auto i = static_cast<std::size_t>(key);
  return held_[i] || down_[i];
}

bool Input::GetKeyDown(KeyCode key) const { return Valid(key) && down_[static_cast<std::size_t>(key)]; }

bool Input::GetKeyUp(KeyCode key) const { return Valid(key) && up_[static_cast<std::size_t>(key)]; }

void Input::Apply(const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::Kind::KeyDown: {
      if (!Valid(e.key)) return;
      const auto i = static_cast<std::size_t>(e.key);
      if (held_[i]) return;  // a repeat, or a second press without release
      held_[i] = true;
      down_[i] = true;
      return;
    }
    case InputEvent::Kind::KeyUp: {
      if (!Valid(e.key)) return;
      const auto i = static_cast<std::size_t>(e.key);
      // An up for a key that is not held is dropped, so a release arriving after ReleaseAllKeys
      // does not report GetKeyUp a second time.
      if (!held_[i]) return;
      held_[i] = false;
      up_[i] = true;
      return;
    }
    case InputEvent::Kind::ReleaseAllKeys:
      // Must run before held_ is cleared, and ORs so that ups already recorded this frame survive.
      // Pointers only leave the held set here; no Up event is added for them.
      up_ |= held_;
      held_.reset();
      pointersDown_.clear();
      return;
    case InputEvent::Kind::Pointer:
      pointerPosition_ = e.pointer.position;
      if (e.pointer.kind == PointerEvent::Kind::Down) pointersDown_.insert(e.pointer.id);
      if (e.pointer.kind == PointerEvent::Kind::Up) pointersDown_.erase(e.pointer.id);
      pointerEvents_.push_back(e.pointer);
      return;
    case InputEvent::Kind::Text:
      text_ += e.text;
      return;
    case InputEvent::Kind::Quit:
      // Stays set from here on; BeginFrame does not clear it.
      quitRequested_ = true;
      return;
  }
}

// ---- axes

void Input::SetAxis(AxisSettings settings) {
  for (Axis& a : axes_) {
    if (a.settings.name != settings.name) continue;
    a.settings = std::move(settings);
    return;
  }
  axes_.push_back({std::move(settings), 0});
}

// The pointer leads into axes_, so it must not be kept across SetAxis, which may reallocate the
// vector.
const Input::Axis* Input::FindAxis(std::string_view name) const {
  for (const Axis& a : axes_)
    if (a.settings.name == name) return &a;
  // insert reports true only for a name not seen before, which limits the log to one line per name
  // even when the axis is read every frame.
  if (unknownAxesLogged_.insert(std::string(name)).second)
    LogError("The input axis '" + std::string(name) + "' is not set up.");
  return nullptr;
}

float Input::Raw(const Axis& axis) const {
  const auto any = [this](const std::vector<KeyCode>& keys) {
    return std::any_of(keys.begin(), keys.end(), [this](KeyCode k) { return GetKey(k); });
  };
  // Several keys on one side count once, and opposite sides held together cancel to 0, so the axis
  // then falls back by gravity.
  return (any(axis.settings.positive) ? 1.0f : 0.0f) - (any(axis.settings.negative) ? 1.0f : 0.0f);
}

void Input::UpdateAxes(float dt) {
  for (Axis& a : axes_) {
    const float target = Raw(a);
    if (target == 0) {
      a.value = MoveTowards(a.value, 0.0f, a.settings.gravity * dt);
      continue;
    }
    // A negative product means the value and target have opposite signs. With value 0.6, target
    // -1, sensitivity 3 and dt 0.1, the result is -0.3 with snap and 0.3 without.
    if (a.settings.snap && a.value * target < 0) a.value = 0;
    a.value = MoveTowards(a.value, target, a.settings.sensitivity * dt);
  }
}

float Input::GetAxis(std::string_view name) const {
  const Axis* a = FindAxis(name);
  return a ? a->value : 0.0f;
}

float Input::GetAxisRaw(std::string_view name) const {
  const Axis* a = FindAxis(name);
  return a ? Raw(*a) : 0.0f;
}

// ---- injection

void Input::Push(InputEvent e) { queue_.push_back(std::move(e)); }
void Input::PressKey(KeyCode key) { Push(KeyEvent(InputEvent::Kind::KeyDown, key)); }
void Input::ReleaseKey(KeyCode key) { Push(KeyEvent(InputEvent::Kind::KeyUp, key)); }
void Input::TapKey(KeyCode key) {
  // The press must be queued first: Apply would drop an up for a key not yet held, and the key
  // would then stay down. If the key is already held, only the up takes effect.
  PressKey(key);
  ReleaseKey(key);
}
void Input::PointerDown(Vec2 position, std::int64_t id) { Push(PointerAt(PointerEvent::Kind::Down, position, id)); }
void Input::PointerUp(Vec2 position, std::int64_t id) { Push(PointerAt(PointerEvent::Kind::Up, position, id)); }
void Input::PointerMove(Vec2 position, std::int64_t id) { Push(PointerAt(PointerEvent::Kind::Move, position, id)); }
void Input::TypeText(std::string utf8) {
  InputEvent e;
  e.kind = InputEvent::Kind::Text;
  e.text = std::move(utf8);
  Push(std::move(e));
}
void Input::ReleaseAllKeys() {
  InputEvent e;
  e.kind = InputEvent::Kind::ReleaseAllKeys;
  Push(std::move(e));
}

// ---- SDL

void Input::PollSdl() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // Listeners run before the translation, so anything they push is queued ahead of this event's
    // own record.
    onSdlEvent.Invoke(e);
    PushSdlEvent(e);
  }
}

void Input::PushSdlEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT: {
      InputEvent q;
      q.kind = InputEvent::Kind::Quit;
      Push(std::move(q));
      return;
    }
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        InputEvent q;
        q.kind = InputEvent::Kind::Quit;
        Push(std::move(q));
      }
      // Keys released while another window has focus never report up.
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) ReleaseAllKeys();
      return;
    case SDL_KEYDOWN:
      // Apply ignores repeats only while the key is held; after ReleaseAllKeys a repeat would
      // count as a new press.
      if (e.key.repeat) return;
      PressKey(KeyCodeFromSdl(e.key.keysym.sym, e.key.keysym.scancode));
      return;
    case SDL_KEYUP:
      ReleaseKey(KeyCodeFromSdl(e.key.keysym.sym, e.key.keysym.scancode));
      return;
    // SDL also reports touches as mouse events (and the reverse); the
    // synthetic copies are dropped so each press arrives once.
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // PointerEvent carries no button, so any other button would be indistinguishable from a left
      // press.
      if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) return;
      Push(PointerAt(e.type == SDL_MOUSEBUTTONDOWN ? PointerEvent::Kind::Down : PointerEvent::Kind::Up,
                     {static_cast<float>(e.button.x), static_cast<float>(e.button.y)}, kMousePointerId));
      return;
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) return;
      PointerMove({static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)});
      return;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      if (e.tfinger.touchId == SDL_MOUSE_TOUCHID) return;
      const PointerEvent::Kind kind = e.type == SDL_FINGERDOWN ? PointerEvent::Kind::Down
                                      : e.type == SDL_FINGERUP ? PointerEvent::Kind::Up
                                                               : PointerEvent::Kind::Move;
      // Finger ids are small non-negative numbers; keep them clear of the mouse's id.
      const std::int64_t id = e.tfinger.fingerId == kMousePointerId ? 0 : e.tfinger.fingerId;
      // Down, Move and Up share the same id mapping, which lets the Up erase the entry its Down
      // inserted.
      Push(PointerAt(kind, FingerPosition(e.tfinger), id));
      return;
    }
    case SDL_TEXTINPUT:
      TypeText(e.text.text);
      return;
    default:
      return;
  }
}

}  // namespace qm
