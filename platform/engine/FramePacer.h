// Paces a real-time main loop to the display's refresh: after each frame it
// waits until the next frame is due, so a display that does not honour
// vsync (a software renderer, a virtual display) does not make the loop
// draw as fast as it can and take a whole core. A frame that comes late is
// not made up for: the schedule starts again from it, so no burst follows.
//
// Only a loop that blocks stands behind it (the desktop's); a browser's
// frame callback is paced by the browser already, and headless or
// virtual-time runs are left unpaced by simply not using one. The clock and
// the sleep can be injected, so tests run it in virtual time.
#pragma once

#include <cstdint>
#include <functional>

namespace qm {

class FramePacer {
 public:
  // The rate when the display gives none.
  static constexpr double kDefaultHz = 60;

  using Now = std::function<double()>;          // seconds, monotonic
  using Sleep = std::function<void(double)>;    // seconds

  // The steady clock and the thread's sleep.
  explicit FramePacer(double hz = kDefaultHz);
  FramePacer(double hz, Now now, Sleep sleep);

  // Frames a second; 0, negative or not a number: kDefaultHz.
  void SetRate(double hz);
  double Rate() const { return hz_; }

  // Call once after each frame: returns when the next one is due.
  void Wait();

  std::uint64_t Waits() const { return waits_; }
  // The time spent asleep so far, in seconds.
  double SleptSeconds() const { return slept_; }

 private:
  Now now_;
  Sleep sleep_;
  double hz_ = kDefaultHz;
  double due_ = -1;  // when the next frame may start; none yet
  std::uint64_t waits_ = 0;
  double slept_ = 0;
};

}  // namespace qm
