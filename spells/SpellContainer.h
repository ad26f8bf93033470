// The spell a character holds, with the game-clock time of its last cast.
#pragma once

#include "spells/SpellData.h"

namespace qm {

struct SpellContainer {
  explicit SpellContainer(const SpellData* s) : spell(s) {}

  const SpellData* spell;
  float lastCastTime = 0;

  // The boundary counts: castable once `cooldown` seconds have passed.
  bool CanCast() const;
  // Not clamped: ~0 right after a cast, 1 when ready, beyond 1 afterwards.
  float GetCooldownProgress() const;
  void OnCast();
};

}  // namespace qm
