#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/input/Input.h"
#include "platform/input/SdlKeyMap.h"

namespace qm {
namespace {

TEST(SdlKeyMap, MapsSdlKeysToTheEngineNumbering) {
  struct Case {
    SDL_Keycode sym;
    SDL_Scancode scancode;
    int expected;
  };
  const Case cases[] = {
      {SDLK_UP, SDL_SCANCODE_UP, 273},
      {SDLK_DOWN, SDL_SCANCODE_DOWN, 274},
      {SDLK_RIGHT, SDL_SCANCODE_RIGHT, 275},
      {SDLK_LEFT, SDL_SCANCODE_LEFT, 276},
      {SDLK_SPACE, SDL_SCANCODE_SPACE, 32},
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 27},
      {SDLK_RETURN, SDL_SCANCODE_RETURN, 13},
      {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 8},
      {SDLK_TAB, SDL_SCANCODE_TAB, 9},
      {SDLK_DELETE, SDL_SCANCODE_DELETE, 127},
      {SDLK_a, SDL_SCANCODE_A, 97},
      {SDLK_d, SDL_SCANCODE_D, 100},
      {SDLK_z, SDL_SCANCODE_Z, 122},
      {SDLK_0, SDL_SCANCODE_0, 48},
      {SDLK_9, SDL_SCANCODE_9, 57},
      {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 271},
      {SDLK_KP_0, SDL_SCANCODE_KP_0, 256},
      {SDLK_F1, SDL_SCANCODE_F1, 282},
      {SDLK_F12, SDL_SCANCODE_F12, 293},
      {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, 304},
      {SDLK_LCTRL, SDL_SCANCODE_LCTRL, 306},
      // A non-Latin layout: the key's character is outside ASCII, its
      // position still names the letter.
      {0x0444, SDL_SCANCODE_A, 97},
      {0x0444, SDL_SCANCODE_1, 49},
      {SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN, 0},
      {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GetKeyName(c.sym));
    EXPECT_EQ(ToInt(KeyCodeFromSdl(c.sym, c.scancode)), c.expected);
  }
}

TEST(SdlKeyMap, NamedConstantsUseTheGamesNumbers) {
  EXPECT_EQ(ToInt(KeyCode::UpArrow), 273);
  EXPECT_EQ(ToInt(KeyCode::Space), 32);
  EXPECT_EQ(ToInt(KeyCode::Escape), 27);
  EXPECT_EQ(ToInt(KeyCode::LeftArrow), 276);
  EXPECT_EQ(ToInt(KeyCode::RightArrow), 275);
  EXPECT_EQ(ToInt(KeyCode::A), 97);
  EXPECT_EQ(ToInt(KeyCode::D), 100);
  EXPECT_EQ(ToInt(KeyCode::Z), 122);
  EXPECT_EQ(ToInt(KeyCode::Alpha9), 57);
  EXPECT_EQ(ToInt(KeyCode::F12), 293);
  EXPECT_EQ(KeyName(KeyCode::UpArrow), "UpArrow");
  EXPECT_EQ(KeyName(KeyCode::Q), "Q");
  EXPECT_EQ(KeyName(static_cast<KeyCode>(400)), "Unknown");
}

SDL_Event Key(Uint32 type, SDL_Keycode sym, SDL_Scancode sc, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = sc;
  e.key.repeat = repeat;
  return e;
}

struct SdlInput : ::testing::Test {
  World world;
  Input& input = world.AddService(std::make_unique<Input>(false));
};

TEST_F(SdlInput, KeyEventsDriveTheSameStateAsInjection) {
  input.PushSdlEvent(Key(SDL_KEYDOWN, SDLK_UP, SDL_SCANCODE_UP));
  world.Step(0.016f);
  EXPECT_TRUE(input.GetKeyDown(KeyCode::UpArrow));

  input.PushSdlEvent(Key(SDL_KEYDOWN, SDLK_UP, SDL_SCANCODE_UP, /*repeat=*/1));
  world.Step(0.016f);
  EXPECT_FALSE(input.GetKeyDown(KeyCode::UpArrow)) << "auto-repeat is no new press";
  EXPECT_TRUE(input.GetKey(KeyCode::UpArrow));

  input.PushSdlEvent(Key(SDL_KEYUP, SDLK_UP, SDL_SCANCODE_UP));
  world.Step(0.016f);
  EXPECT_TRUE(input.GetKeyUp(KeyCode::UpArrow));
}

TEST_F(SdlInput, MouseAndFingerBecomePointerEventsWithoutSyntheticDuplicates) {
  SDL_Event down{};
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_LEFT;
  down.button.x = 12;
  down.button.y = 34;
  input.PushSdlEvent(down);

  SDL_Event fromTouch = down;
  fromTouch.button.which = SDL_TOUCH_MOUSEID;
  input.PushSdlEvent(fromTouch);

  SDL_Event right = down;
  right.button.button = SDL_BUTTON_RIGHT;
  input.PushSdlEvent(right);

  SDL_Event finger{};
  finger.type = SDL_FINGERDOWN;
  finger.tfinger.touchId = 1;
  finger.tfinger.fingerId = 7;
  input.PushSdlEvent(finger);

  SDL_Event fromMouse = finger;
  fromMouse.tfinger.touchId = SDL_MOUSE_TOUCHID;
  input.PushSdlEvent(fromMouse);

  world.Step(0.016f);
  ASSERT_EQ(input.PointerEvents().size(), 2u);
  EXPECT_EQ(input.PointerEvents()[0].id, kMousePointerId);
  EXPECT_EQ(input.PointerEvents()[0].position, Vec2(12, 34));
  EXPECT_EQ(input.PointerEvents()[1].id, 7);
  EXPECT_TRUE(input.PointerHeld(7));
}

TEST_F(SdlInput, WindowEventsQuitOrReleaseKeys) {
  input.PushSdlEvent(Key(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A));
  world.Step(0.016f);

  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  input.PushSdlEvent(focus);
  world.Step(0.016f);
  EXPECT_FALSE(input.GetKey(KeyCode::A));
  EXPECT_FALSE(input.QuitRequested());

  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  input.PushSdlEvent(close);
  world.Step(0.016f);
  EXPECT_TRUE(input.QuitRequested());
}

// The real path: SDL's own queue, drained by BeginFrame. The dummy video
// driver needs no display.
TEST(SdlInputPolling, BeginFrameDrainsSdlsQueueIntoTheInputState) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  World world;
  Input& input = world.AddService(std::make_unique<Input>(true));
  int seen = 0;
  input.onSdlEvent.Subscribe([&](const SDL_Event&) { ++seen; });

  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  SDL_Event key = Key(SDL_KEYDOWN, SDLK_SPACE, SDL_SCANCODE_SPACE);
  SDL_PushEvent(&key);
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  SDL_strlcpy(text.text.text, "hi", sizeof text.text.text);
  SDL_PushEvent(&text);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);

  world.Step(0.016f);
  EXPECT_TRUE(input.GetKeyDown(KeyCode::Space));
  EXPECT_EQ(input.TextThisFrame(), "hi");
  EXPECT_TRUE(input.QuitRequested());
  EXPECT_GE(seen, 3);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace qm
