/*
 * Checks how a slider turns pointer positions into a value from 0 to 1, when it reports a change,
 * and how it is drawn. The fixture records the values reported by the change event, so a test can
 * tell a silent update from a reported one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "UIFixture.h"
#include "platform/ui/Slider.h"

namespace qm::test {
namespace {

class SliderTest : public UIFixture {
 protected:
  // A 220x30 slider at (90, 100) with a 20-unit handle: the handle's centre
  // travels over x = 100..300.
  Slider* MakeSlider() {
    GameObject* o = Element("Slider", {90, 100}, {220, 30});
    slider = o->AddComponent<Slider>();
    slider->handleSize = 20;
    slider->onValueChanged.Subscribe([this](float v) { values.push_back(v); });
    return slider;
  }
  Slider* slider = nullptr;
  std::vector<float> values;
};

TEST_F(SliderTest, PressAndDragMoveTheValueToThePointer) {
  MakeSlider();
  Step();
  input->PointerMove({250, 115});
  input->PointerDown({250, 115});
  Step();
  // The handle's centre has 200 units to travel from x = 100, so 250 gives (250 - 100) / 200 =
  // 0.75.
  EXPECT_NEAR(slider->value(), 0.75f, 1e-4f);
  input->PointerMove({150, 300});  // dragging off the slider still drags
  Step();
  EXPECT_NEAR(slider->value(), 0.25f, 1e-4f);
  // Far past the right end: the value stops at 1.
  input->PointerMove({500, 300});
  Step();
  EXPECT_EQ(slider->value(), 1);
  input->PointerUp({500, 300});
  input->PointerMove({100, 115});
  Step();
  EXPECT_EQ(slider->value(), 1);  // released: moving no longer drags
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values.back(), 1);
}

TEST_F(SliderTest, SetValueClampsAndRaisesTheEventOnlyOnChange) {
  MakeSlider();
  slider->SetValue(0.4f);
  slider->SetValue(0.4f);
  // Out of range values are clamped first, so 3 is reported as 1 and -1 as 0.
  slider->SetValue(3);
  slider->SetValue(-1);
  EXPECT_EQ(values, (std::vector<float>{0.4f, 1, 0}));
  slider->SetValueWithoutNotify(0.6f);
  EXPECT_EQ(slider->value(), 0.6f);
  EXPECT_EQ(values.size(), 3u);
}

TEST_F(SliderTest, ANonInteractableSliderIgnoresThePointer) {
  MakeSlider()->interactable = false;
  Step();
  input->PointerMove({250, 115});
  input->PointerDown({250, 115});
  Step();
  EXPECT_EQ(slider->value(), 0);
  EXPECT_TRUE(values.empty());
}

TEST_F(SliderTest, TheFillReachesTheHandle) {
  MakeSlider()->SetValue(0.5f);
  slider->fillColor = Color::Red();
  slider->handleColor = Color::Green();
  Image img = Frame();
  // At 0.5 the handle covers x 190 to 210. So 150 shows the fill, 200 the handle, and 250 lies
  // beyond both.
  EXPECT_TRUE(Near(img.At(150, 115), {255, 0, 0, 255}));
  EXPECT_TRUE(Near(img.At(200, 115), {0, 255, 0, 255}));
  EXPECT_FALSE(Near(img.At(250, 115), {255, 0, 0, 255}));
}

}  // namespace
}  // namespace qm::test
