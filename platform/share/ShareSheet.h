// The platform's share sheet: opens for the user with one file, a subject
// and a text. Its outcome is not reported back. A world service: install
// it with ShareSheet::Install so it is found under this type.
#pragma once

#include <memory>

#include "platform/engine/World.h"
#include "platform/share/ShareRequest.h"

namespace qm {

class ShareSheet {
 public:
  virtual ~ShareSheet() = default;
  virtual void Share(const ShareRequest& request) = 0;

  template <class T>
  static T& Install(World& world, std::unique_ptr<T> sheet) {
    T& ref = *sheet;
    world.AddService<ShareSheet>(std::move(sheet));
    return ref;
  }
  // The current world's share sheet, or none.
  static ShareSheet* Get();
};

}  // namespace qm
