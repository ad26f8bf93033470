// The frame pacer in virtual time: a loop whose frames take less than a
// refresh runs at the refresh, not as fast as it can; a slow frame is not
// followed by a burst; a rate the display does not give is 60.
#include <gtest/gtest.h>

#include <limits>

#include "platform/engine/FramePacer.h"

namespace qm {
namespace {

// A main loop in virtual time: each frame's work takes `work` seconds, then
// the pacer waits (its sleep advances the clock, a little late as real
// sleeps are).
struct VirtualLoop {
  double now = 0;
  double oversleep = 0.0002;
  FramePacer pacer{60, [this] { return now; }, [this](double s) { now += s + oversleep; }};

  // Frames begun within `seconds`.
  int FramesIn(double seconds, double work) {
    const double end = now + seconds;
    int frames = 0;
    while (now < end) {
      ++frames;
      now += work;
      pacer.Wait();
    }
    return frames;
  }
};

TEST(FramePacer, FramesComeAtTheRefreshWhateverTheWorkBelowIt) {
  struct Case {
    const char* name;
    double hz, work;
    int frames;  // in 10 s
  };
  const Case cases[] = {
      {"idle menu at 60", 60, 0.0008, 600},
      {"busy match at 60", 60, 0.009, 600},
      {"a 144 Hz display", 144, 0.002, 1440},
      {"no rate known", 0, 0.001, 600},
      {"a rate that is not a number", std::numeric_limits<double>::quiet_NaN(), 0.001, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualLoop loop;
    loop.pacer.SetRate(c.hz);
    const int frames = loop.FramesIn(10, c.work);
    EXPECT_NEAR(frames, c.frames, 2);
    // Asleep for the time the frames did not need.
    EXPECT_NEAR(loop.pacer.SleptSeconds(), 10 - frames * c.work, 0.05 + frames * loop.oversleep);
  }
}

TEST(FramePacer, WorkSlowerThanTheRefreshIsNeverSlowedFurther) {
  VirtualLoop loop;
  const int frames = loop.FramesIn(10, 0.025);
  EXPECT_EQ(frames, 400);
  EXPECT_EQ(loop.pacer.Waits(), 0u);
}

TEST(FramePacer, ASlowFrameIsFollowedByPacedFramesNotABurst) {
  VirtualLoop loop;
  loop.FramesIn(1, 0.001);
  // one frame of 100 ms (a scene load), then light frames again
  loop.now += 0.1;
  loop.pacer.Wait();
  const double after = loop.now;
  for (int i = 0; i < 6; ++i) {
    loop.now += 0.001;
    loop.pacer.Wait();
  }
  // six frames at the refresh, not six at once to catch up
  EXPECT_NEAR(loop.now - after, 6.0 / 60, 0.003);
}

}  // namespace
}  // namespace qm
