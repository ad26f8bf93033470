// Serializer::Deserialize takes a peer's bytes. Beyond not crashing, every
// accepted input must be the one canonical form: writing the record back
// gives the same bytes, so no second encoding of a hit slips through.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "net/Serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<qm::SpellHitData> hit = qm::Serializer::Deserialize(std::span(data, size));
  if (!hit) return 0;
  std::optional<std::vector<std::uint8_t>> again = qm::Serializer::Serialize(*hit);
  if (!again || again->size() != size || std::memcmp(again->data(), data, size) != 0) std::abort();
  return 0;
}
