/*
 * Finds the current world's share sheet, giving null without a world.
 */
#include "platform/share/ShareSheet.h"

namespace qm {

ShareSheet* ShareSheet::Get() {
  World* w = World::Current();
  return w ? w->GetService<ShareSheet>() : nullptr;
}

}  // namespace qm
