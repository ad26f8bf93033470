/*
 * Runs an animator on a small world and reads the sprite's frame number to see which clip is
 * playing and how far it has got. Time passes only through world steps, while changes to the
 * "State" parameter take effect on the frame at once. The tests cover looping, holding the last
 * frame, restarting, and values or names the controller does not know.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/engine/World.h"
#include "platform/render/Animator.h"
#include "platform/render/SpriteRenderer.h"

namespace qm {
namespace {

// Clips "idle" (State 0, frames 0-1, looping) and "jump" (State 1, frames
// 10-12, once), at 10 frames per second.
std::shared_ptr<AnimatorController> TwoClips() {
  auto c = std::make_shared<AnimatorController>();
  // The numbers are first frame, frame count and frames per second: 0 and 2 give frames 0 and 1.
  c->Add(0, AnimationClip::FromSheet("idle", "Sprites/Wizard", 0, 2, 10, true));
  c->Add(1, AnimationClip::FromSheet("jump", "Sprites/Wizard", 10, 3, 10, false));
  return c;
}

struct AnimatorWorld {
  World world{WorldConfig{"anim", 1, nullptr}};
  SpriteRenderer* sprite = nullptr;
  Animator* animator = nullptr;

  AnimatorWorld() {
    World::Scope scope(world);
    GameObject* o = world.CreateObject("Wizard");
    sprite = o->AddComponent<SpriteRenderer>();
    animator = o->AddComponent<Animator>(TwoClips());
  }
  int Frame() const { return sprite->sprite.frame; }
  // At 10 frames per second a picture lasts 0.1 s, so two default steps advance one frame.
  void Step(int frames, float dt = 0.05f) {
    for (int i = 0; i < frames; ++i) world.Step(dt);
  }
};

TEST(Animator, PlaysTheDefaultClipAndLoopsIt) {
  AnimatorWorld w;
  EXPECT_EQ(w.Frame(), 0);
  w.Step(2);  // 0.1 s
  EXPECT_EQ(w.Frame(), 1);
  // At 0.2 s the two-frame clip has run out and wraps to frame 0.
  w.Step(2);
  EXPECT_EQ(w.Frame(), 0);
}

TEST(Animator, StateStartsItsClipFromTheFirstFrameAndANonLoopingClipHolds) {
  AnimatorWorld w;
  w.Step(2);
  World::Scope scope(w.world);
  w.animator->SetInteger("State", 1);
  // No step has run since the change, so setting the parameter itself must update the sprite.
  EXPECT_EQ(w.Frame(), 10);
  EXPECT_EQ(w.animator->GetInteger("State"), 1);
  // 0.15 s is midway through the clip's second picture, so small rounding errors in the sum cannot
  // change the result.
  w.Step(3);  // 0.15 s
  EXPECT_EQ(w.Frame(), 11);
  // Another second goes far beyond the clip's 0.3 s, and the last frame, 12, has to stay.
  w.Step(20);
  EXPECT_EQ(w.Frame(), 12);
  // The same value again does not restart the clip.
  w.animator->SetInteger("State", 1);
  EXPECT_EQ(w.Frame(), 12);
}

TEST(Animator, AValueWithoutAClipKeepsTheCurrentClip) {
  AnimatorWorld w;
  World::Scope scope(w.world);
  // The value is stored although no clip belongs to it; only the switch of clip is skipped.
  w.animator->SetInteger("State", 7);
  EXPECT_EQ(w.animator->GetInteger("State"), 7);
  ASSERT_NE(w.animator->CurrentClip(), nullptr);
  EXPECT_EQ(w.animator->CurrentClip()->name, "idle");
}

TEST(Animator, RestartReturnsToTheInitialStateFromItsFirstFrame) {
  AnimatorWorld w;
  World::Scope scope(w.world);
  w.animator->SetInteger("State", 1);
  w.Step(2);
  w.animator->Restart();
  EXPECT_EQ(w.animator->GetInteger("State"), 0);
  EXPECT_EQ(w.animator->CurrentClip()->name, "idle");
  EXPECT_EQ(w.Frame(), 0);
  EXPECT_EQ(w.animator->ClipTime(), 0);
}

TEST(Animator, UnknownParameterLogsOneLinePerNameAndChangesNothing) {
  AnimatorWorld w;
  World::Scope scope(w.world);
  w.animator->SetInteger("Speed", 3);
  w.animator->SetInteger("Speed", 4);
  // An unknown name reads as 0, even after two attempts to set it.
  EXPECT_EQ(w.animator->GetInteger("Speed"), 0);
  EXPECT_EQ(w.animator->GetInteger("State"), 0);
  int lines = 0;
  // Each matching line adds one, so the two calls above must have logged a single line between
  // them.
  for (const LogLine& l : w.world.GetLog().Lines()) lines += l.text.find("'Speed'") != std::string::npos;
  EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace qm
