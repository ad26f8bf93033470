/*
 * Steps a small world by hand and checks motion in it: the camera following a target, an object
 * being shaken and a background object drifting. Time passes just through w.Step, so positions can
 * be worked out from the number of frames and their length. The shake tests also read the count of
 * running routines, to show that a finished or abandoned shake leaves none behind.
 */
#include <gtest/gtest.h>

#include "presentation/BackgroundObjectMover.h"
#include "presentation/CameraController.h"
#include "presentation/Shake.h"

namespace qm {
namespace {

class Scene : public ::testing::Test {
 protected:
  World w{WorldConfig{"t", 5, nullptr}};
  World::Scope scope{w};
};

TEST_F(Scene, CameraHalvesTheDistanceEachFrameAndRestsAtTargetPlusTwoOffsets) {
  auto* cam = w.CreateObject("Camera")->AddComponent<CameraController>();
  GameObject* target = w.CreateObject("Player");
  target->transform.SetPosition({10, 0, 0});
  CameraController::player() = target;
  std::vector<float> xs;
  for (int i = 0; i < 3; ++i) {
    w.Step(0.016f);
    xs.push_back(cam->transform().position().x);
  }
  EXPECT_FLOAT_EQ(xs[0], 5);
  EXPECT_FLOAT_EQ(xs[1], 7.5f);
  EXPECT_FLOAT_EQ(xs[2], 8.75f);

  // The offset counts twice, so z comes to rest at 0 + 2 * -5 = -10.
  cam->offset = {0, 0, -5};
  // Sixty halvings shrink a gap of 10 to about 1e-17, far below float precision near 10.
  for (int i = 0; i < 60; ++i) w.Step(0.016f);
  EXPECT_EQ(cam->transform().position(), Vec3(10, 0, -10));
}

TEST_F(Scene, CameraIsClampedInXAndYButNeverInZ) {
  auto* cam = w.CreateObject("Camera")->AddComponent<CameraController>();
  cam->min = {-2, -1};
  cam->max = {2, 1};
  cam->offset = {0, 0, -3};
  GameObject* target = w.CreateObject("Player");
  CameraController::player() = target;
  struct Case {
    Vec3 at, expect;
  };
  // The limits are x and y pairs, so z settles at 2 * -3 = -6 beyond their reach. The same camera
  // serves all four cases and has to cross from one limit to the other.
  for (Case c : {Case{{50, 0, 0}, {2, 0, -6}}, Case{{-50, 0, 0}, {-2, 0, -6}}, Case{{0, 50, 0}, {0, 1, -6}},
                 Case{{0, -50, 0}, {0, -1, -6}}}) {
    SCOPED_TRACE(::testing::Message() << c.at.x << "," << c.at.y);
    target->transform.SetPosition(c.at);
    for (int i = 0; i < 40; ++i) w.Step(0.016f);
    EXPECT_EQ(cam->transform().position(), c.expect);
  }
}

TEST_F(Scene, CameraWithoutALiveTargetStaysPut) {
  auto* cam = w.CreateObject("Camera")->AddComponent<CameraController>();
  cam->transform().SetPosition({1, 2, -10});
  w.Step(0.016f);
  GameObject* target = w.CreateObject("Player");
  target->transform.SetPosition({9, 9, 0});
  CameraController::player() = target;
  w.Destroy(target);
  w.Step(0.016f);  // removed at the end of this frame, after the follow step
  // Taken after the frame in which the target goes, because that frame's follow step can still
  // move the camera.
  Vec3 after = cam->transform().position();
  w.Step(0.016f);
  EXPECT_EQ(cam->transform().position(), after);
}

TEST_F(Scene, ShakeMovesTheObjectAndPutsItBackAtItsOrigin) {
  auto* shake = w.CreateObject("Shake")->AddComponent<Shake>();
  GameObject* hearts = w.CreateObject("Hearts");
  hearts->transform.SetLocalPosition({3, 4, 1});
  shake->ShakeObject(hearts, 0.3f, 5, 150);
  bool moved = false;
  // These 0.2 s lie within the 0.3 s shake. Movement is gathered over the frames, since a single
  // frame may happen to land on the origin.
  for (int i = 0; i < 10; ++i) {
    w.Step(0.02f);
    moved = moved || !(hearts->transform.localPosition() == Vec3(3, 4, 1));
  }
  EXPECT_TRUE(moved);
  for (int i = 0; i < 20; ++i) w.Step(0.02f);
  EXPECT_EQ(hearts->transform.localPosition(), Vec3(3, 4, 1));
  EXPECT_EQ(w.RunningRoutines(), 0u);
}

TEST_F(Scene, ShakeOfZeroDurationEndsAtOnceAtTheOrigin) {
  auto* shake = w.CreateObject("Shake")->AddComponent<Shake>();
  GameObject* cam = w.CreateObject("Camera");
  cam->transform.SetLocalPosition({0, 0, -10});
  shake->ShakeObject(cam, 0, 0.1f, 5);
  // No step has run yet, so a shake of zero duration must finish inside the call itself.
  EXPECT_EQ(cam->transform.localPosition(), Vec3(0, 0, -10));
  EXPECT_EQ(w.RunningRoutines(), 0u);
}

TEST_F(Scene, ShakeOfAnObjectThatGoesAwayJustEnds) {
  auto* shake = w.CreateObject("Shake")->AddComponent<Shake>();
  GameObject* o = w.CreateObject("o");
  shake->ShakeObject(o, 1, 1, 5);
  w.Destroy(o);
  // Three frames are 0.06 s of a 1 s shake, so the routine ends because its object is gone and not
  // because time ran out.
  for (int i = 0; i < 3; ++i) w.Step(0.02f);
  EXPECT_EQ(w.RunningRoutines(), 0u);
}

TEST_F(Scene, DriftingObjectReturnsToItsStartEveryResetTime) {
  GameObject* cloud = w.CreateObject("Cloud");
  cloud->transform.SetPosition({0, 5, 0});
  auto* m = cloud->AddComponent<BackgroundObjectMover>();
  m->speed = 2;
  m->dir = {1, 0, 0};
  m->resetTime = 1;
  // 0.1 s frames: the reset at 0 s follows the first frame's drift
  w.Step(0.1f);
  EXPECT_EQ(cloud->transform.position(), Vec3(0, 5, 0));
  // A frame drifts 2 * 0.1 = 0.2 units, so five give 1.0. Without the second reset, ten would give
  // 2.0.
  for (int i = 0; i < 5; ++i) w.Step(0.1f);
  EXPECT_NEAR(cloud->transform.position().x, 1.0f, 1e-4);
  for (int i = 0; i < 5; ++i) w.Step(0.1f);  // t = 1.1: drifted, then reset
  EXPECT_EQ(cloud->transform.position(), Vec3(0, 5, 0));
}

}  // namespace
}  // namespace qm
