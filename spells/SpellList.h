// Loads the ordered list of spell definitions from the text resource
// "Spells" (JSON: {"spells": [ {field: value, ...}, ... ]}, keys named
// after SpellData's fields; absent keys keep their defaults).
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "spells/SpellData.h"

namespace qm {

class Log;
class Resources;

class SpellList {
 public:
  // False (and one error line per fault) when the text is not a valid list.
  bool Parse(std::string_view json, Log& log);
  bool Load(const Resources& resources, Log& log, std::string_view path = "Spells");

  // Stable addresses: the registry and every held spell point into it.
  const std::deque<SpellData>& Definitions() const { return defs_; }
  std::vector<const SpellData*> Pointers() const;

 private:
  std::deque<SpellData> defs_;
};

}  // namespace qm
