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
  // and the map area FitToMap gives it: x -16..16, y -5..7.
  void SetUp() override {
    GameObject* o = w.CreateObject("Main Camera");
    camera = o->AddComponent<Camera>();
    camera->orthographicSize = 7.5f;
    follow = o->AddComponent<CameraController>();
    follow->min = {-4, -1};
    follow->max = {4, 2};
    fit = o->AddComponent<CameraFit>();
    w.Step(0.016f);
  }
  void FitToMap() { fit->SetArea({-16, -5}, {16, 7}); }

  World w{WorldConfig{"t", 5, nullptr}};
  World::Scope scope{w};
  Camera* camera = nullptr;
  CameraController* follow = nullptr;
  CameraFit* fit = nullptr;
};

TEST_F(CameraFitScene, LimitsWidenOnlyAsFarAsANarrowViewNeedsToReachTheArea) {
  struct Case {
    const char* name;
    Vec2 halfView, min, max;
  };
  const Case cases[] = {
      {"landscape sees past the area from the scene limits", {13.3f, 7.5f}, {-4, -1}, {4, 2}},
      {"upright phone reaches the sides", {3.375f, 7.5f}, {-12.625f, -1}, {12.625f, 2}},
      {"short view reaches top and bottom", {13.3f, 2}, {-4, -3}, {4, 5}},
      {"view exactly the area's width", {16, 7.5f}, {-4, -1}, {4, 2}},
  };
  FitToMap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec2 min, max;
    fit->LimitsFor(c.halfView, min, max);
    EXPECT_FLOAT_EQ(min.x, c.min.x);
    EXPECT_FLOAT_EQ(min.y, c.min.y);
    EXPECT_FLOAT_EQ(max.x, c.max.x);
    EXPECT_FLOAT_EQ(max.y, c.max.y);
  }
}

TEST_F(CameraFitScene, AnEmptyAreaIsRefusedAndTheSceneLimitsStay) {
  fit->SetArea({5, 0}, {-5, 1});
  EXPECT_FALSE(fit->HasArea());
  Vec2 min, max;
  fit->LimitsFor({1, 1}, min, max);
  EXPECT_EQ(min, Vec2(-4, -1));
  EXPECT_EQ(max, Vec2(4, 2));
}

TEST_F(CameraFitScene, AnUprightWindowLetsTheCameraFollowToTheAreasSide) {
  // drawn small, in the shape of a 1080x2400 phone
  w.AddService(Renderer::CreateOffscreen(108, 240));
  FitToMap();
  GameObject* target = w.CreateObject("Player");
  target->transform.SetPosition({15, 0, 0});
  CameraController::player() = target;
  for (int i = 0; i < 60; ++i) w.Step(0.016f);
  EXPECT_NEAR(follow->transform().position().x, 16 - 7.5f * 108 / 240, 1e-3f);

  // turned on its side, the scene's limits again
  Renderer::Get()->Resize(240, 108);
  for (int i = 0; i < 60; ++i) w.Step(0.016f);
  EXPECT_FLOAT_EQ(follow->transform().position().x, 4);
}

}  // namespace
}  // namespace qm
