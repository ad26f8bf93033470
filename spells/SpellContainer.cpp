/*
 * Measures cooldowns on the current world's clock, which reads as 0 when no world is current.
 */
#include "spells/SpellContainer.h"

#include "platform/engine/World.h"

namespace qm {

namespace {
float Now() {
  World* w = World::Current();
  return w ? w->Time() : 0.0f;
}
}  // namespace

bool SpellContainer::CanCast() const { return spell && spell->cooldown <= Now() - lastCastTime; }

float SpellContainer::GetCooldownProgress() const {
  if (!spell) return 0;
  // Three seconds into a cooldown of 4 gives 0.75.
  return (Now() - lastCastTime) / spell->cooldown;
}

void SpellContainer::OnCast() { lastCastTime = Now(); }

}  // namespace qm
