// The settings file is the player's to edit. Beyond not crashing: whatever
// Parse accepts, Serialize writes back to text that parses to the same
// values, so a save never turns good settings into a corrupt file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/settings/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<qm::Settings::Values> values = qm::Settings::Parse(text);
  if (!values) return 0;
  std::optional<qm::Settings::Values> again = qm::Settings::Parse(qm::Settings::Serialize(*values));
  if (!again || *again != *values) std::abort();
  return 0;
}
