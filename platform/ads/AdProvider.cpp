/*
 * Asks the current world on each call, so no pointer is cached here; without a world the result is
 * null.
 */
#include "platform/ads/AdProvider.h"

namespace qm {

AdProvider* AdProvider::Get() {
  World* w = World::Current();
  return w ? w->GetService<AdProvider>() : nullptr;
}

}  // namespace qm
