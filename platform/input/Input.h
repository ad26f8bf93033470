// Per-world input state: keys down / up / held for the frame, named axes,
// pointer (mouse and touch) events, typed text and the quit request.
//
// Everything arrives as InputEvent records in one queue: code (tests, bots)
// pushes them with PressKey / ReleaseKey / Pointer... / Push, and when SDL
// video is initialised BeginFrame drains SDL's event queue into it. The
// queue is applied at the start of each frame, so every reader in the frame
// (Update, FixedUpdate in each physics step, LateUpdate) sees the same
// state.
//
// A key that goes down and up within one frame reports GetKeyDown and
// GetKeyUp in that frame, and GetKey too: it counts as held for the frame
// in which it was pressed, so a physics step of that frame still sees it.
#pragma once

#include <bitset>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Event.h"
#include "platform/engine/World.h"
#include "platform/input/AxisSettings.h"
#include "platform/input/InputEvent.h"
#include "platform/input/KeyCode.h"

union SDL_Event;

namespace qm {

class Input : public System {
 public:
  // `pollSdl`: drain SDL's event queue each frame while SDL video is up.
  // SDL's queue is process-wide: in a process with several worlds (bots
  // beside a player, tests) only the player's world polls.
  explicit Input(bool pollSdl = true);

  // The current world's input, or none.
  static Input* Get();

  int Order() const override { return -100; }
  void BeginFrame(World& world) override;

  // ---- keys, as of this frame
  bool GetKey(KeyCode key) const;
  bool GetKeyDown(KeyCode key) const;
  bool GetKeyUp(KeyCode key) const;
  bool AnyKeyDown() const { return down_.any(); }

  // ---- axes in -1..1. "Horizontal" (Left/A negative, Right/D positive)
  // and "Vertical" (Down/S, Up/W) exist from the start; both rise at 3 per
  // second toward the held direction, fall back at 3 per second, and snap
  // to 0 on reversal (full travel in a third of a second). An unknown name
  // logs one error line per name and reads 0.
  float GetAxis(std::string_view name) const;
  // -1, 0 or +1 from the keys held this frame, without smoothing.
  float GetAxisRaw(std::string_view name) const;
  // Adds the axis, or replaces the one of the same name (keeping its value).
  void SetAxis(AxisSettings settings);

  // ---- injection; applied at the next BeginFrame, in order
  void Push(InputEvent e);
  void PressKey(KeyCode key);
  void ReleaseKey(KeyCode key);
  // Down and up within the same coming frame.
  void TapKey(KeyCode key);
  void PointerDown(Vec2 position, std::int64_t id = kMousePointerId);
  void PointerUp(Vec2 position, std::int64_t id = kMousePointerId);
  void PointerMove(Vec2 position, std::int64_t id = kMousePointerId);
  void TypeText(std::string utf8);
  // Every held key goes up (focus loss).
  void ReleaseAllKeys();

  // ---- pointers: this frame's events in arrival order, for hit-testing
  const std::vector<PointerEvent>& PointerEvents() const { return pointerEvents_; }
  // Last position any pointer reported.
  Vec2 PointerPosition() const { return pointerPosition_; }
  bool PointerHeld(std::int64_t id = kMousePointerId) const { return pointersDown_.count(id) != 0; }

  // An overlay that takes this frame's pointer events for itself (an advert
  // card over the menu) claims them; the interface underneath then ignores
  // them, so a press on the overlay never also presses a button below it.
  void ClaimPointerEvents() { pointerClaimed_ = true; }
  bool PointerEventsClaimed() const { return pointerClaimed_; }

  // ---- text typed this frame (UTF-8), for input fields
  const std::string& TextThisFrame() const { return text_; }

  // ---- quitting: window close, SDL_QUIT, or the game asking (Escape)
  void RequestQuit() { quitRequested_ = true; }
  bool QuitRequested() const { return quitRequested_; }

  // Every SDL event this world drained, before it is translated; lets the
  // window and interface layers see resizes and text editing without a
  // second consumer of SDL's queue.
  Event<const SDL_Event&> onSdlEvent;

  // Translates one SDL event into the queue (public for tests).
  void PushSdlEvent(const SDL_Event& e);

 private:
  struct Axis {
    AxisSettings settings;
    float value = 0;
  };

  void PollSdl();
  void Apply(const InputEvent& e);
  void UpdateAxes(float dt);
  const Axis* FindAxis(std::string_view name) const;
  float Raw(const Axis& axis) const;
  static bool Valid(KeyCode key);

  bool pollSdl_;
  std::vector<InputEvent> queue_;
  std::bitset<kMaxKeyCode> held_, down_, up_;
  std::vector<Axis> axes_;
  mutable std::set<std::string, std::less<>> unknownAxesLogged_;
  std::vector<PointerEvent> pointerEvents_;
  std::set<std::int64_t> pointersDown_;
  Vec2 pointerPosition_;
  std::string text_;
  bool quitRequested_ = false;
  bool pointerClaimed_ = false;
};

}  // namespace qm
