// Multicast events with no or one argument. Listeners run in subscription
// order; a listener may unsubscribe itself or others while the event runs.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qm {

using EventToken = std::uint64_t;

template <class... Args>
class Event {
  static_assert(sizeof...(Args) <= 1, "events carry no or one argument");

 public:
  using Listener = std::function<void(Args...)>;

  EventToken Subscribe(Listener fn) {
    EventToken t = ++lastToken_;
    listeners_.push_back({t, std::move(fn)});
    return t;
  }

  void Unsubscribe(EventToken t) {
    for (auto& l : listeners_)
      if (l.token == t) l.token = 0;  // swept after the current run
    if (running_ == 0) Sweep();
  }

  void Invoke(Args... args) {
    ++running_;
    // Listeners added during the run wait for the next one.
    const std::size_t n = listeners_.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (listeners_[i].token == 0) continue;
      auto fn = listeners_[i].fn;  // copy: the vector may grow during the call
      fn(args...);
    }
    if (--running_ == 0) Sweep();
  }

  std::size_t Count() const {
    std::size_t c = 0;
    for (auto& l : listeners_) c += l.token != 0;
    return c;
  }
  void Clear() {
    for (auto& l : listeners_) l.token = 0;
    if (running_ == 0) Sweep();
  }

 private:
  struct Entry {
    EventToken token;
    Listener fn;
  };
  void Sweep() {
    std::erase_if(listeners_, [](const Entry& e) { return e.token == 0; });
  }

  std::vector<Entry> listeners_;
  EventToken lastToken_ = 0;
  int running_ = 0;
};

}  // namespace qm
