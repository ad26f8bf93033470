// The frame timing a windowed run with --quit-after prints as it ends.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace qm {

// With --quit-after in a window: "frames: {"frames":N,"seconds":S,"medianWorkMs":W,"medianFrameMs":F,"pacedHz":R}":
// how long a frame's own work took and how far apart frames came, so a
// benchmark can tell what the pacing saves and that frames are not slower.
class FrameStats {
 public:
  explicit FrameStats(bool on) : on_(on) {}
  void BeginWork() {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (started_) intervals_.push_back(Ms(now - start_));
    start_ = now;
    started_ = true;
  }
  void EndWork() {
    if (on_) work_.push_back(Ms(std::chrono::steady_clock::now() - start_));
  }
  std::string Line(double seconds, double hz) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "frames: {\"frames\":%zu,\"seconds\":%.2f,\"medianWorkMs\":%.3f,\"medianFrameMs\":%.3f,\"pacedHz\":%.0f}",
                  work_.size(), seconds, Median(work_), Median(intervals_), hz);
    return buf;
  }

 private:
  static double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
  bool on_;
  std::chrono::steady_clock::time_point start_;
  bool started_ = false;
  std::vector<double> work_, intervals_;
};

}  // namespace qm
