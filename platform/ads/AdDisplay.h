// Where a house advert appears: full screen over whatever is showing, with
// a close control. The display reports back through the callbacks, on the
// main thread.
#pragma once

#include <functional>

#include "platform/ads/AdCard.h"

namespace qm {

class World;

class AdDisplay {
 public:
  struct Callbacks {
    std::function<void()> closed;
    std::function<void()> linkFollowed;
  };
  virtual ~AdDisplay() = default;
  virtual void Show(const AdCard& card, Callbacks callbacks) = 0;
  virtual bool Showing() const = 0;
  // Each frame, on the main thread, after the frame's input has arrived.
  virtual void Poll(World& /*world*/) {}
  // Takes a showing card down (reported as closed): a scene change ends it.
  virtual void Dismiss() {}
};

}  // namespace qm
