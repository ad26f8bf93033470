/*
 * Drives buttons through a real world, canvas and input. A test queues pointer events, a world
 * step hands them to the object under the pointer, and the click count and recorded callbacks show
 * the result. The fixture keeps the last button made and its count; a Recorder placed on the
 * button or on an object above it shows who got which events and in what order.
 */
#include <gtest/gtest.h>

#include <string>

#include "UIFixture.h"
#include "platform/ui/Button.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIText.h"

namespace qm::test {
namespace {

// Records every pointer callback it gets, as the game's button feedback would.
struct Recorder : PointerHandler {
  // Each callback adds one word and a space, so a whole sequence can be compared as one string.
  std::string log;
  void OnPointerEnter(const PointerEventData&) override { log += "enter "; }
  void OnPointerExit(const PointerEventData&) override { log += "exit "; }
  void OnPointerDown(const PointerEventData&) override { log += "down "; }
  void OnPointerUp(const PointerEventData&) override { log += "up "; }
  void OnPointerClick(const PointerEventData&) override { log += "click "; }
};

class ButtonTest : public UIFixture {
 protected:
  // A 100x100 button centred at (200, 150), its pivot in the middle.
  Button* MakeButton() {
    GameObject* o = world->CreateObject("Button", &canvas->gameObject());
    // On the 400x300 canvas this covers x 150 to 250 and y 100 to 200; the points used in the
    // tests depend on it.
    RectTransform::Of(*o)->Anchor({0.5f, 0.5f}, {0, 0}, {100, 100});
    o->AddComponent<UIImage>();
    button = o->AddComponent<Button>();
    clicks = 0;
    button->onClick.Subscribe([this] { ++clicks; });
    return button;
  }
  Button* button = nullptr;
  int clicks = 0;
};

TEST_F(ButtonTest, HitTestFollowsTheButtonsLocalScale) {
  struct Case {
    const char* name;
    float scale;
    Vec2 at;
    bool hit;
  };
  // At scale 1.5 the button spans x 125 to 275 and y 75 to 225, so (260, 190) hits and (280, 150)
  // misses. At 0.5 it spans x 175 to 225 and y 125 to 175, so (230, 150) misses.
  const Case cases[] = {
      {"inside at rest", 1, {240, 150}, true},
      {"outside at rest", 1, {260, 150}, false},
      {"grown over the point", 1.5f, {260, 190}, true},
      {"grown, still outside", 1.5f, {280, 150}, false},
      {"shrunk away from the point", 0.5f, {230, 150}, false},
      {"shrunk, centre still hits", 0.5f, {210, 140}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds a new world for each case, so buttons of earlier cases cannot take the click. The old
    // button pointer dangles until MakeButton sets it again.
    SetUp();
    MakeButton()->transform().SetLocalScale({c.scale, c.scale, 1});
    Step();
    Click(c.at);
    EXPECT_EQ(clicks, c.hit ? 1 : 0);
  }
}

TEST_F(ButtonTest, PointerEventsArriveInOrderAndAClickNeedsPressAndReleaseOnIt) {
  MakeButton();
  auto* rec = button->gameObject().AddComponent<Recorder>();
  Step();
  input->PointerMove({200, 150});
  Step();
  input->PointerDown({200, 150});
  Step();
  input->PointerUp({200, 150});
  Step();
  input->PointerMove({10, 10});
  Step();
  EXPECT_EQ(rec->log, "enter down up click exit ");
  EXPECT_EQ(clicks, 1);

  // Pressed on the button, released elsewhere: no click.
  rec->log.clear();
  input->PointerMove({200, 150});
  // Four events wait for a single Step here, and must still be handled one by one in the order
  // they were queued.
  input->PointerDown({200, 150});
  input->PointerMove({10, 10});
  input->PointerUp({10, 10});
  Step();
  // The pressed object gets the up even though the pointer has left it, but no click.
  EXPECT_EQ(rec->log, "enter down exit up ");
  EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, ATouchEntersOnPressAndLeavesOnRelease) {
  MakeButton();
  auto* rec = button->gameObject().AddComponent<Recorder>();
  Step();
  // With an id the pointer acts as a touch, which has no hover: the press itself brings the enter
  // and the release brings the exit.
  input->PointerDown({200, 150}, 7);
  input->PointerUp({200, 150}, 7);
  Step();
  EXPECT_EQ(rec->log, "enter down up click exit ");
  EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, ANonInteractableButtonDoesNotClickButStillReportsThePointer) {
  MakeButton()->interactable = false;
  auto* rec = button->gameObject().AddComponent<Recorder>();
  Step();
  Click({200, 150});
  EXPECT_EQ(clicks, 0);
  // There is no exit because the mouse still rests on the button after the release.
  EXPECT_EQ(rec->log, "enter down up click ");
  // Click called from code obeys interactable as well, and returns whether the click took place.
  EXPECT_FALSE(button->Click());
  button->interactable = true;
  EXPECT_TRUE(button->Click());
  EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, ChildrenPassThePointerToTheButtonAndCoveringImagesBlockIt) {
  MakeButton();
  GameObject* label = world->CreateObject("Label", &button->gameObject());
  RectTransform::Of(*label)->Stretch();
  label->AddComponent<UIText>("Go");
  GameObject* icon = world->CreateObject("Icon", &button->gameObject());
  // The icon covers x 150 to 170 and y 100 to 120, the button's top-left corner, so (155, 105)
  // lands on it.
  RectTransform::Of(*icon)->Anchor({0, 0}, {0, 0}, {20, 20});
  icon->AddComponent<UIImage>();
  Step();
  Click({200, 150});  // on the label
  Click({155, 105});  // on the icon
  EXPECT_EQ(clicks, 2);

  GameObject* cover = world->CreateObject("Cover", &canvas->gameObject());
  RectTransform::Of(*cover)->Stretch();
  // A fully transparent image still blocks the pointer; raycastTarget decides that, not the
  // colour. The cover was added to the canvas after the button, so it lies above it.
  cover->AddComponent<UIImage>()->color = Color::Clear();
  Step();
  Click({200, 150});
  EXPECT_EQ(clicks, 2);
  cover->GetComponent<UIImage>()->raycastTarget = false;
  Click({200, 150});
  EXPECT_EQ(clicks, 3);
}

TEST_F(ButtonTest, TheHigherCanvasGetsThePointerFirst) {
  MakeButton();
  GameObject* top = world->CreateObject("Top");
  auto* overlay = top->AddComponent<Canvas>();
  // The same reference gives both canvases the same scale, so the stretched blocker covers the
  // button.
  overlay->referenceResolution = canvas->referenceResolution;
  overlay->sortingOrder = 10;
  GameObject* blocker = world->CreateObject("Blocker", top);
  RectTransform::Of(*blocker)->Stretch();
  // The blocker has no image: a pointer handler on its rectangle is enough to take the pointer.
  auto* rec = blocker->AddComponent<Recorder>();
  Step();
  Click({200, 150});
  EXPECT_EQ(clicks, 0);
  EXPECT_NE(rec->log.find("click"), std::string::npos);
}

TEST_F(ButtonTest, PressedAndDisabledStatesTintTheImage) {
  MakeButton();
  Step();
  input->PointerMove({200, 150});
  input->PointerDown({200, 150});
  Step();
  Color pressed = button->gameObject().GetComponent<UIImage>()->stateTint;
  EXPECT_EQ(pressed, button->pressedColor);
  // The pointer is still held down here, so the disabled tint must win over the pressed one.
  button->interactable = false;
  Step();
  EXPECT_EQ(button->gameObject().GetComponent<UIImage>()->stateTint, button->disabledColor);
}

}  // namespace
}  // namespace qm::test

namespace qm::test {
namespace {

// An overlay (an advert card) that claims the frame's pointer events keeps
// them from every button underneath.
TEST_F(ButtonTest, ClaimedPointerEventsReachNoButton) {
  MakeButton();
  Step();
  struct Claimer : System {
    Input* input = nullptr;
    int Order() const override { return -50; }  // after Input, before the canvas
    void BeginFrame(World&) override { input->ClaimPointerEvents(); }
  };
  auto claimer = std::make_unique<Claimer>();
  // The pointer must be set before the move below, which hands the system to the world and leaves
  // claimer empty.
  claimer->input = input;
  world->AddService(std::move(claimer));
  Click({200, 150});
  EXPECT_EQ(clicks, 0);
}

}  // namespace
}  // namespace qm::test
