/*
 * Checks how the camera is framed so that a map area fills the part of the screen left between a
 * top and a bottom inset. One test asks FrameFor for framings directly and converts the area's
 * edges back to pixels. The others step the world and read what reached the camera, in the order
 * area, insets, step. They also cover a refused area, a resized window and a position that must
 * survive when nothing was changed.
 */
#include <gtest/gtest.h>

#include "platform/render/Camera.h"
#include "platform/render/Renderer.h"
#include "presentation/CameraController.h"
#include "presentation/CameraFit.h"

namespace qm {
namespace {

class CameraFitScene : public ::testing::Test {
 protected:
  // A camera 7.5 units half high whose scene limits are x -4..4, y -1..2,
  // and a map area of x -16..16, y -5..7.
  void SetUp() override {
    GameObject* o = w.CreateObject("Main Camera");
    o->transform.SetPosition({0, 0, -10});
    camera = o->AddComponent<Camera>();
    camera->orthographicSize = 7.5f;
    follow = o->AddComponent<CameraController>();
    follow->min = {-4, -1};
    follow->max = {4, 2};
    fit = o->AddComponent<CameraFit>();
    w.Step(0.016f);
  }
  void FitToMap() { fit->SetArea(kMin, kMax); }

  // The area is 32 units wide and 12 high, centred on (0, 1).
  static constexpr Vec2 kMin{-16, -5}, kMax{16, 7};
  World w{WorldConfig{"t", 5, nullptr}};
  World::Scope scope{w};
  Camera* camera = nullptr;
  CameraController* follow = nullptr;
  CameraFit* fit = nullptr;
};

TEST_F(CameraFitScene, TheWholeAreaFillsThePlayBandBetweenTheInsetsOnEveryShape) {
  struct Case {
    const char* name;
    int width, height;
    float top, bottom;
  };
  // The smaller of width / 32 and band height / 12 decides the pixels per unit. At 1280x720
  // without insets that is 40 against 60, so the width decides: half height 720 / 80 = 9, and the
  // 480-pixel-high area leaves 120 above and below.
  const Case cases[] = {
      {"desktop, no HUD", 1280, 720, 0, 0},
      {"desktop under a panel row", 1280, 720, 122, 0},
      {"laptop under a panel row", 1366, 768, 130, 0},
      {"letterbox: height decides", 1600, 500, 110, 0},
      {"phone on its side with touch controls", 2400, 1080, 205, 240},
      {"upright phone: two panel rows and touch controls", 1080, 2400, 420, 240},
      {"upright small window", 480, 1040, 200, 100},
      {"insets of more than half the screen give way", 1280, 200, 150, 50},
  };
  FitToMap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fit->SetInsets(c.top, c.bottom);
    const CameraFit::Framing f = fit->FrameFor(c.width, c.height);
    // The screen's height shows twice the half height in world units, which gives pixels per unit
    // for both axes.
    const float ppu = static_cast<float>(c.height) / (2 * f.halfHeight);
    const float halfWidth = static_cast<float>(c.width) / ppu / 2;
    // Screen pixels, y down, of the area's edges.
    const float left = (kMin.x - (f.centre.x - halfWidth)) * ppu, right = (kMax.x - (f.centre.x - halfWidth)) * ppu;
    // World y points up and screen y down, so the area's kMax.y gives the top edge.
    const float top = ((f.centre.y + f.halfHeight) - kMax.y) * ppu, bottom = ((f.centre.y + f.halfHeight) - kMin.y) * ppu;
    float bandTop = c.top, bandBottom = static_cast<float>(c.height) - c.bottom;
    // Insets that together exceed half the height are shrunk in proportion to take exactly half.
    // In the last case 150 + 50 = 200 against a limit of 100 gives k = 0.5, so the band runs from
    // 75 to 175.
    if (c.top + c.bottom > 0.5f * static_cast<float>(c.height)) {
      const float k = 0.5f * static_cast<float>(c.height) / (c.top + c.bottom);
      bandTop = c.top * k;
      bandBottom = static_cast<float>(c.height) - c.bottom * k;
    }
    constexpr float kPixel = 0.01f;
    EXPECT_GE(left, -kPixel);
    EXPECT_LE(right, static_cast<float>(c.width) + kPixel);
    EXPECT_GE(top, bandTop - kPixel) << "the area runs under the top band";
    EXPECT_LE(bottom, bandBottom + kPixel) << "the area runs under the bottom band";
    // As large as it goes: it meets both sides or both ends of the band,
    // and sits centred in the other direction.
    const bool fullWidth = std::abs(left) < kPixel && std::abs(right - static_cast<float>(c.width)) < kPixel;
    const bool fullHeight = std::abs(top - bandTop) < kPixel && std::abs(bottom - bandBottom) < kPixel;
    EXPECT_TRUE(fullWidth || fullHeight) << "left " << left << " right " << right << " top " << top << " bottom " << bottom;
    // Equal margins on both sides mean the area is centred, also along the axis it does not fill.
    EXPECT_NEAR(left, static_cast<float>(c.width) - right, kPixel);
    EXPECT_NEAR(top - bandTop, bandBottom - bottom, kPixel);
  }
}

TEST_F(CameraFitScene, AnEmptyAreaIsRefusedAndTheSceneLimitsAndSizeStay) {
  // Just x is reversed, from 5 to -5, while y is a valid range; one bad axis is enough for
  // refusal.
  fit->SetArea({5, 0}, {-5, 1});
  EXPECT_FALSE(fit->HasArea());
  w.Step(0.016f);
  EXPECT_EQ(follow->min, Vec2(-4, -1));
  EXPECT_EQ(follow->max, Vec2(4, 2));
  EXPECT_FLOAT_EQ(camera->orthographicSize, 7.5f);
}

TEST_F(CameraFitScene, TheCameraHoldsTheFramingWhateverItFollowsAndReframesATurnedWindow) {
  // drawn small, in the shape of a 1080x2400 phone
  w.AddService(Renderer::CreateOffscreen(108, 240));
  FitToMap();
  GameObject* target = w.CreateObject("Player");
  // Far off centre at x 15, so a camera still following the player would miss the framing's
  // centre.
  target->transform.SetPosition({15, 0, 0});
  CameraController::player() = target;
  for (int i = 0; i < 60; ++i) w.Step(0.016f);
  CameraFit::Framing upright = fit->FrameFor(108, 240);
  EXPECT_NEAR(follow->transform().position().x, upright.centre.x, 1e-4f);
  EXPECT_NEAR(follow->transform().position().y, upright.centre.y, 1e-4f);
  EXPECT_FLOAT_EQ(camera->orthographicSize, upright.halfHeight);

  // turned on its side, framed again
  Renderer::Get()->Resize(240, 108);
  for (int i = 0; i < 60; ++i) w.Step(0.016f);
  CameraFit::Framing side = fit->FrameFor(240, 108);
  EXPECT_FLOAT_EQ(camera->orthographicSize, side.halfHeight);
  // With no insets, upright gives 108 / 32 = 3.375 pixels per unit and a half height of about
  // 35.6. On its side, 240 / 32 = 7.5 gives 7.2.
  EXPECT_LT(side.halfHeight, upright.halfHeight);
}

TEST_F(CameraFitScene, BeforeThereIsATargetTheCameraIsPutThereOnceAndAShakeIsNotUndone) {
  w.AddService(Renderer::CreateOffscreen(128, 72));
  FitToMap();
  fit->SetInsets(10, 0);
  w.Step(0.016f);
  const CameraFit::Framing f = fit->FrameFor(128, 72);
  // At 4 pixels per unit, a 10-pixel top inset moves the band's middle down 5 pixels, so the
  // camera rises 1.25 units to y 2.25.
  EXPECT_NEAR(camera->transform().position().y, f.centre.y, 1e-4f);
  // a shake moves the camera; the same framing leaves it where it is
  camera->transform().SetPosition(camera->transform().position() + Vec3(0.05f, 0.05f, 0));
  w.Step(0.016f);
  EXPECT_NEAR(camera->transform().position().x, f.centre.x + 0.05f, 1e-4f);
  // new insets: framed again
  fit->SetInsets(20, 0);
  // An inset of 20 puts the centre at y 3.5, well away from the shaken 2.3, so a camera left alone
  // would fail.
  w.Step(0.016f);
  EXPECT_NEAR(camera->transform().position().y, fit->FrameFor(128, 72).centre.y, 1e-4f);
}

}  // namespace
}  // namespace qm
