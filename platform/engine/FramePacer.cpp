#include "platform/engine/FramePacer.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace qm {

namespace {
double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
void SleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
}  // namespace

FramePacer::FramePacer(double hz) : FramePacer(hz, SteadySeconds, SleepFor) {}

FramePacer::FramePacer(double hz, Now now, Sleep sleep) : now_(std::move(now)), sleep_(std::move(sleep)) { SetRate(hz); }

void FramePacer::SetRate(double hz) { hz_ = std::isfinite(hz) && hz > 0 ? hz : kDefaultHz; }

void FramePacer::Wait() {
  const double period = 1.0 / hz_;
  const double now = now_();
  if (due_ < 0 || now >= due_) {
    // On time to the dot, or late (a slow frame, a vsync that did block):
    // the next frame is one period from here.
    due_ = now + period;
    return;
  }
  ++waits_;
  const double wait = due_ - now;
  sleep_(wait);
  slept_ += wait;
  // From the planned time, not the woken one: a sleep's lateness does not
  // pile up from frame to frame.
  const double woke = now_();
  due_ = (woke - due_ > period ? woke : due_) + period;
}

}  // namespace qm
