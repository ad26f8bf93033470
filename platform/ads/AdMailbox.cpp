#include "platform/ads/AdMailbox.h"

namespace qm {

void AdMailbox::Post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(fn));
}

std::size_t AdMailbox::Drain() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
  }
  // Outside the lock: a handler may post (a new request) without deadlock.
  for (auto& fn : batch) fn();
  return batch.size();
}

std::size_t AdMailbox::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace qm
