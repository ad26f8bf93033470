#include "platform/input/Input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

struct InputWorld : ::testing::Test {
  World world;
  Input& input = world.AddService(std::make_unique<Input>(/*pollSdl=*/false));
};

// ---- keys per frame

struct KeyFrame {
  const char* name;
  std::vector<InputEvent::Kind> events;  // applied to the Up Arrow, in order
  bool down, up, held;
};

TEST_F(InputWorld, KeyDownUpAndHeldFollowTheFramesEvents) {
  using K = InputEvent::Kind;
  const std::vector<KeyFrame> frames = {
      {"press", {K::KeyDown}, true, false, true},
      {"still held", {}, false, false, true},
      {"repeat while held is no new press", {K::KeyDown}, false, false, true},
      {"release", {K::KeyUp}, false, true, false},
      {"idle", {}, false, false, false},
      {"release while up is ignored", {K::KeyUp}, false, false, false},
      {"tap within one frame", {K::KeyDown, K::KeyUp}, true, true, true},
      {"after the tap", {}, false, false, false},
      {"press again", {K::KeyDown}, true, false, true},
      {"release and press within one frame", {K::KeyUp, K::KeyDown}, true, true, true},
      {"held after re-press", {}, false, false, true},
  };
  for (const KeyFrame& f : frames) {
    SCOPED_TRACE(f.name);
    for (K kind : f.events) {
      InputEvent e;
      e.kind = kind;
      e.key = KeyCode::UpArrow;
      input.Push(e);
    }
    world.Step(0.016f);
    EXPECT_EQ(input.GetKeyDown(KeyCode::UpArrow), f.down);
    EXPECT_EQ(input.GetKeyUp(KeyCode::UpArrow), f.up);
    EXPECT_EQ(input.GetKey(KeyCode::UpArrow), f.held);
    EXPECT_FALSE(input.GetKey(KeyCode::Space)) << "other keys stay untouched";
  }
}

TEST_F(InputWorld, OutOfRangeKeyCodesAreIgnored) {
  input.PressKey(KeyCode::None);
  input.PressKey(static_cast<KeyCode>(-5));
  input.PressKey(static_cast<KeyCode>(100000));
  world.Step(0.016f);
  EXPECT_FALSE(input.AnyKeyDown());
  EXPECT_FALSE(input.GetKey(static_cast<KeyCode>(100000)));
}

// Records what the jump key reads in each callback, as the game's input
// component would.
struct KeyProbe : Component {
  std::vector<std::string> trace;
  int heldSteps = 0;
  void Update() override {
    Input* in = Input::Get();
    if (in->GetKeyDown(KeyCode::UpArrow)) trace.push_back("down");
    if (in->GetKeyUp(KeyCode::UpArrow)) trace.push_back("up");
  }
  void FixedUpdate() override {
    if (Input::Get()->GetKey(KeyCode::UpArrow)) ++heldSteps;
  }
};

TEST_F(InputWorld, HeldKeyIsReportedInEveryPhysicsStepOfTheFrame) {
  auto* probe = world.CreateObject("probe")->AddComponent<KeyProbe>();
  world.Step(World::kFixedDeltaTime);  // Start; leaves the step accumulator empty

  input.PressKey(KeyCode::UpArrow);
  world.Step(0.1f);  // five fixed steps
  EXPECT_EQ(probe->heldSteps, 5);

  probe->heldSteps = 0;
  world.Step(0.005f);  // too short for a fixed step
  EXPECT_EQ(probe->heldSteps, 0);
  world.Step(0.04f);
  EXPECT_EQ(probe->heldSteps, 2);

  probe->heldSteps = 0;
  input.ReleaseKey(KeyCode::UpArrow);
  world.Step(0.1f);
  EXPECT_EQ(probe->heldSteps, 0);
}

TEST_F(InputWorld, TapWithinOneFrameReportsDownThenUpAndCountsAsHeldForThatFramesSteps) {
  auto* probe = world.CreateObject("probe")->AddComponent<KeyProbe>();
  world.Step(World::kFixedDeltaTime);

  input.TapKey(KeyCode::UpArrow);
  world.Step(0.04f);
  EXPECT_EQ(probe->trace, (std::vector<std::string>{"down", "up"}));
  EXPECT_EQ(probe->heldSteps, 2);

  world.Step(0.04f);
  EXPECT_EQ(probe->heldSteps, 2) << "the tap is over after its frame";
  EXPECT_EQ(probe->trace.size(), 2u);
}

TEST_F(InputWorld, FocusLossReleasesEveryHeldKey) {
  input.PressKey(KeyCode::A);
  input.PressKey(KeyCode::Space);
  world.Step(0.016f);
  input.ReleaseAllKeys();
  world.Step(0.016f);
  EXPECT_FALSE(input.GetKey(KeyCode::A));
  EXPECT_TRUE(input.GetKeyUp(KeyCode::A));
  EXPECT_TRUE(input.GetKeyUp(KeyCode::Space));
}

// ---- the Horizontal axis

struct AxisFrame {
  const char* name;
  std::vector<KeyCode> press, release;
  float axis, raw;
};

void RunAxisFrames(World& world, Input& input, const std::vector<AxisFrame>& frames) {
  for (const AxisFrame& f : frames) {
    SCOPED_TRACE(f.name);
    for (KeyCode k : f.release) input.ReleaseKey(k);
    for (KeyCode k : f.press) input.PressKey(k);
    world.Step(0.1f);
    EXPECT_NEAR(input.GetAxis("Horizontal"), f.axis, 1e-5f);
    EXPECT_EQ(input.GetAxisRaw("Horizontal"), f.raw);
  }
}

TEST_F(InputWorld, HorizontalRisesAtThreePerSecondAndFallsBackAtThreePerSecond) {
  RunAxisFrames(world, input,
                {
                    {"right pressed", {KeyCode::RightArrow}, {}, 0.3f, 1},
                    {"rising", {}, {}, 0.6f, 1},
                    {"rising", {}, {}, 0.9f, 1},
                    {"capped at 1", {}, {}, 1.0f, 1},
                    {"released", {}, {KeyCode::RightArrow}, 0.7f, 0},
                    {"falling", {}, {}, 0.4f, 0},
                    {"falling", {}, {}, 0.1f, 0},
                    {"rests at 0", {}, {}, 0.0f, 0},
                });
}

TEST_F(InputWorld, HorizontalSnapsToZeroWhenReversed) {
  RunAxisFrames(world, input,
                {
                    {"D pressed", {KeyCode::D}, {}, 0.3f, 1},
                    {"rising", {}, {}, 0.6f, 1},
                    {"reverse to A: snap to 0, then move left", {KeyCode::A}, {KeyCode::D}, -0.3f, -1},
                    {"left arrow too", {KeyCode::LeftArrow}, {}, -0.6f, -1},
                    {"both directions held cancel out", {KeyCode::RightArrow}, {}, -0.3f, 0},
                });
}

TEST_F(InputWorld, UnknownAxisReadsZeroAndLogsOnce) {
  world.Step(0.016f);
  World::Scope scope(world);
  EXPECT_EQ(input.GetAxis("Sideways"), 0.0f);
  EXPECT_EQ(input.GetAxisRaw("Sideways"), 0.0f);
  int lines = 0;
  for (const LogLine& l : world.GetLog().Lines()) lines += l.text.find("Sideways") != std::string::npos;
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(world.GetLog().Contains("The input axis 'Sideways' is not set up.", LogLevel::Error));
}

TEST_F(InputWorld, CustomAxisUsesItsOwnRates) {
  input.SetAxis({"Horizontal", {KeyCode::LeftArrow}, {KeyCode::RightArrow}, 10, 5, false});
  RunAxisFrames(world, input,
                {
                    {"fast rise", {KeyCode::RightArrow}, {}, 1.0f, 1},
                    {"no snap: slides through 0", {KeyCode::LeftArrow}, {KeyCode::RightArrow}, 0.0f, -1},
                    {"keeps moving left", {}, {}, -1.0f, -1},
                    {"slower fall", {}, {KeyCode::LeftArrow}, -0.5f, 0},
                });
}

// ---- pointers, text, quit

TEST_F(InputWorld, PointerEventsAreListedForTheirFrameOnly) {
  input.PointerDown({10, 20});
  input.PointerMove({15, 25}, 3);
  input.PointerDown({15, 25}, 3);
  world.Step(0.016f);
  ASSERT_EQ(input.PointerEvents().size(), 3u);
  EXPECT_EQ(input.PointerEvents()[0].kind, PointerEvent::Kind::Down);
  EXPECT_EQ(input.PointerEvents()[0].id, kMousePointerId);
  EXPECT_EQ(input.PointerEvents()[2].id, 3);
  EXPECT_EQ(input.PointerPosition(), Vec2(15, 25));
  EXPECT_TRUE(input.PointerHeld());
  EXPECT_TRUE(input.PointerHeld(3));

  input.PointerUp({40, 50});
  world.Step(0.016f);
  ASSERT_EQ(input.PointerEvents().size(), 1u);
  EXPECT_FALSE(input.PointerHeld());
  EXPECT_TRUE(input.PointerHeld(3));
  EXPECT_EQ(input.PointerPosition(), Vec2(40, 50));

  world.Step(0.016f);
  EXPECT_TRUE(input.PointerEvents().empty());
  EXPECT_EQ(input.PointerPosition(), Vec2(40, 50)) << "the position stays where it was last seen";
}

TEST_F(InputWorld, TypedTextIsJoinedForItsFrame) {
  input.TypeText("ab");
  input.TypeText("\xc3\xa9");
  world.Step(0.016f);
  EXPECT_EQ(input.TextThisFrame(), "ab\xc3\xa9");
  world.Step(0.016f);
  EXPECT_EQ(input.TextThisFrame(), "");
}

TEST_F(InputWorld, QuitRequestStaysUntilTheLoopReadsIt) {
  EXPECT_FALSE(input.QuitRequested());
  input.RequestQuit();
  world.Step(0.016f);
  world.Step(0.016f);
  EXPECT_TRUE(input.QuitRequested());
}

TEST(InputService, GetResolvesTheCurrentWorldsInput) {
  World a, b;
  Input& ia = a.AddService(std::make_unique<Input>(false));
  Input& ib = b.AddService(std::make_unique<Input>(false));
  EXPECT_EQ(Input::Get(), nullptr);
  {
    World::Scope s(a);
    EXPECT_EQ(Input::Get(), &ia);
  }
  World::Scope s(b);
  EXPECT_EQ(Input::Get(), &ib);
}

}  // namespace
}  // namespace qm
