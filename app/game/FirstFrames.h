// One line when the first frame reaches the screen and one when the first
// frame of each match does, with the time since launch: what a launch
// benchmark reads.
#pragma once

#include <chrono>
#include <string>

namespace qm {

class World;

class FirstFrames {
 public:
  void After(World& w, const std::string& sceneDuringStep);

 private:
  std::string Ms() const;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool launchLogged_ = false, matchLogged_ = false;
};

}  // namespace qm
