// The hand-over from an advertising provider's threads to the main thread.
// Any thread may Post; only the main thread Drains (from the provider's
// BeginFrame), so every advert handler runs inside the frame loop.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace qm {

class AdMailbox {
 public:
  // Thread-safe.
  void Post(std::function<void()> fn);
  // Main thread: runs everything posted so far, in posting order. Work
  // posted while draining waits for the next drain. Returns how many ran.
  std::size_t Drain();
  std::size_t Pending() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::function<void()>> queue_;
};

}  // namespace qm
