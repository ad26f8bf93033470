/*
 * Turns JSON text into a MapData. Parse tests the document, then both arrays, then each element
 * with ReadVector; the first fault logs one line and drops the half-filled record, so a caller
 * never gets a partial map.
 */
#include "world/MapData.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/engine/Log.h"

namespace qm {

using nlohmann::json;

namespace {
std::optional<Vec3> ReadVector(const json& v) {
  if (!v.is_object()) return std::nullopt;
  float xyz[3];
  const char* keys[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    auto it = v.find(keys[i]);
    if (it == v.end() || !it->is_number()) return std::nullopt;
    xyz[i] = it->get<float>();
    // The check follows the narrowing to float: 1e39 is a valid JSON number but becomes infinity
    // here.
    if (!std::isfinite(xyz[i])) return std::nullopt;
  }
  return Vec3(xyz[0], xyz[1], xyz[2]);
}
}  // namespace

std::optional<MapData> MapData::Parse(std::string_view text, std::string_view name, Log& log) {
  auto fail = [&](const std::string& why) {
    log.Error("The map '" + std::string(name) + "' cannot be read: " + why + ".");
    return std::nullopt;
  };
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("it is not JSON");
  if (!doc.is_object()) return fail("it is not an object");
  MapData map;
  // The name is optional: a missing or non-string one leaves mapName empty and is no error.
  if (auto it = doc.find("mapName"); it != doc.end() && it->is_string()) map.mapName = it->get<std::string>();
  auto tiles = doc.find("tiles");
  if (tiles == doc.end() || !tiles->is_array()) return fail("\"tiles\" must be an array");
  auto spawns = doc.find("spawnPoints");
  if (spawns == doc.end() || !spawns->is_array()) return fail("\"spawnPoints\" must be an array");
  for (std::size_t i = 0; i < tiles->size(); ++i) {
    const json& t = (*tiles)[i];
    // t.end() stands for a missing key, so an element that is not an object fails the same way as
    // one without the key.
    auto tn = t.is_object() ? t.find("tileName") : t.end();
    auto pos = t.is_object() ? t.find("position") : t.end();
    std::optional<Vec3> p = pos != t.end() ? ReadVector(*pos) : std::nullopt;
    if (tn == t.end() || !tn->is_string() || !p) return fail("tile #" + std::to_string(i) + " is malformed");
    map.tiles.emplace_back(tn->get<std::string>(), *p);
  }
  for (std::size_t i = 0; i < spawns->size(); ++i) {
    std::optional<Vec3> p = ReadVector((*spawns)[i]);
    if (!p) return fail("spawn point #" + std::to_string(i) + " is malformed");
    map.spawnPoints.push_back(*p);
  }
  return map;
}

}  // namespace qm
