// The base of spawned spell objects (projectiles and self-casts).
#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "spells/SpellData.h"

namespace qm {

class Spell : public Component {
 public:
  const SpellData* spellData = nullptr;
  int casterID = 0;
  bool isMine = false;
};

}  // namespace qm
