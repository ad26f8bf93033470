// The platform's share sheet: opens for the user with one file, a subject
// and a text. Its outcome is not reported back; a sheet may give the
// player a short notice of what it did (onNotice, on the main thread),
// which the screen that started the share shows. A world service: install
// it with ShareSheet::Install so it is found under this type.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/Event.h"

#include "platform/engine/World.h"
#include "platform/share/ShareRequest.h"

namespace qm {

class ShareSheet {
 public:
  virtual ~ShareSheet() = default;
  virtual void Share(const ShareRequest& request) = 0;

  Event<const std::string&> onNotice;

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
