/*
 * Keeps the first registry as the shared instance and picks definitions by name, at random or by
 * position. The index variants draw a pointer and then look up where it sits, so an empty list
 * gives -1.
 */
#include "spells/SpellManager.h"

#include <algorithm>

namespace qm {

void SpellManager::Awake() {
  if (inst && inst.get() != this) {
    world().Destroy(&gameObject());
    return;
  }
  inst = this;
}

const SpellData* SpellManager::GetSpell(std::string_view spellName) const {
  for (const SpellData* s : spells)
    if (s->spellName == spellName) return s;
  return nullptr;
}

const SpellData* SpellManager::GetRandomSpell() const {
  if (spells.empty()) {
    world().GetLog().Error("The spell registry is empty.");
    return nullptr;
  }
  return spells[static_cast<std::size_t>(world().GetRandom().Range(0, static_cast<int>(spells.size())))];
}

const SpellData* SpellManager::GetRandomSpell(const SpellData* excluding) const {
  // Settled before drawing, since the loop below can end only if some entry differs from
  // excluding. Starting the candidate at excluding forces a first draw.
  bool anyOther = std::any_of(spells.begin(), spells.end(), [&](const SpellData* s) { return s != excluding; });
  if (!anyOther) return spells.empty() ? nullptr : spells.front();
  const SpellData* candidate = excluding;
  while (candidate == excluding) candidate = GetRandomSpell();
  return candidate;
}

int SpellManager::FirstIndexOf(const SpellData* s) const {
  // A definition listed twice yields its lower position.
  auto it = std::find(spells.begin(), spells.end(), s);
  return it == spells.end() ? -1 : static_cast<int>(it - spells.begin());
}

int SpellManager::GetRandomSpellIndex() const { return FirstIndexOf(GetRandomSpell()); }

int SpellManager::GetRandomSpellIndex(const SpellData* excluding) const {
  return FirstIndexOf(GetRandomSpell(excluding));
}

float SpellManager::LongestStun() const {
  float longest = 0;
  for (const SpellData* s : spells) {
    if (!s) continue;
    // A duration counts only with its flag set: stunDuration 5 with doStun false adds nothing.
    if (s->onHitTarget.doStun) longest = std::max(longest, s->onHitTarget.stunDuration);
    if (s->onSelfCast.doStunNearby) longest = std::max(longest, s->onSelfCast.nearbyStunDuration);
  }
  return longest;
}

}  // namespace qm
