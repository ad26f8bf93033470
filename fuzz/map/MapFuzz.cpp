// MapData::Parse reads content/Maps and any map a player drops in. Beyond
// not crashing: an accepted map holds only finite positions (the physics
// and the camera take them as they are).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/engine/Log.h"
#include "world/MapData.h"

namespace {
bool Finite(const qm::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = setenv("QM_LOG_QUIET", "1", 0) == 0;  // before the first log line
  (void)quiet;
  qm::Log log("fuzz");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<qm::MapData> map = qm::MapData::Parse(text, "fuzz", log);
  if (!map) {
    if (log.Lines().size() != 1) std::abort();  // a refusal is one line
    return 0;
  }
  if (!log.Lines().empty()) std::abort();
  for (auto& t : map->tiles)
    if (!Finite(t.position)) std::abort();
  for (auto& p : map->spawnPoints)
    if (!Finite(p)) std::abort();
  return 0;
}
