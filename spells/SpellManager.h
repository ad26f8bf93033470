// The registry of spell definitions. Every client holds the same list in the
// same order: spells travel by name and by position.
#pragma once

#include <string_view>
#include <vector>

#include "platform/engine/World.h"
#include "spells/SpellData.h"

namespace qm {

class SpellManager : public Component {
 public:
  static inline InstSlot<SpellManager> inst;

  // Owned by the content list the scene hands over; read-only.
  std::vector<const SpellData*> spells;

  void Awake() override;

  // First definition of that exact name, or none.
  const SpellData* GetSpell(std::string_view spellName) const;
  const SpellData* GetRandomSpell() const;
  // Never `excluding` while another definition exists; a list holding only
  // `excluding` returns it rather than drawing forever.
  const SpellData* GetRandomSpell(const SpellData* excluding) const;
  int GetRandomSpellIndex() const;
  int GetRandomSpellIndex(const SpellData* excluding) const;
  // The longest stun any definition gives (on hit or nearby), seconds: no
  // "Stun" from a peer may last longer.
  float LongestStun() const;

 private:
  int FirstIndexOf(const SpellData* s) const;
};

}  // namespace qm
