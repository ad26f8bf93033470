/*
 * Turns the JSON text into spell definitions, all or nothing. Parse walks the array and fills a
 * default SpellData per entry through a FieldReader, with a reader of its own for each nested
 * object. Readers log a fault and carry on, so one pass reports the faults of the whole list.
 * Their ok flags are gathered into one result, and a single fault empties the list at the end.
 */
#include "spells/SpellList.h"

#include <nlohmann/json.hpp>

#include "platform/engine/Log.h"
#include "platform/resources/Resources.h"

namespace qm {

using nlohmann::json;

namespace {

// Reads one optional field, reporting a value of the wrong kind.
class FieldReader {
 public:
  FieldReader(const json& obj, std::string where, Log& log) : obj_(obj), where_(std::move(where)), log_(log) {}

  void Read(const char* key, std::string& out) {
    if (auto* v = Find(key)) {
      if (v->is_string()) out = v->get<std::string>();
      else Bad(key, "a string");
    }
  }
  void Read(const char* key, bool& out) {
    if (auto* v = Find(key)) {
      if (v->is_boolean()) out = v->get<bool>();
      else Bad(key, "true or false");
    }
  }
  // A number written with a fraction, such as 3.0, is refused here, while the float overload also
  // takes whole numbers.
  void Read(const char* key, int& out) {
    if (auto* v = Find(key)) {
      if (v->is_number_integer()) out = v->get<int>();
      else Bad(key, "an integer");
    }
  }
  void Read(const char* key, float& out) {
    if (auto* v = Find(key)) {
      if (v->is_number()) out = v->get<float>();
      else Bad(key, "a number");
    }
  }
  template <class E>
  void ReadEnum(const char* key, E& out, int count) {
    // Starting from the present value lets an absent key, or one of the wrong kind, pass the range
    // check with the default kept. Valid values run from 0 to count - 1: with a count of 5, 4 is
    // stored and 5 is reported.
    int v = static_cast<int>(out);
    Read(key, v);
    if (v < 0 || v >= count) {
      Bad(key, "a known value");
      return;
    }
    out = static_cast<E>(v);
  }
  // Null means absent or of the wrong kind; only the second clears ok.
  const json* Object(const char* key) {
    auto* v = Find(key);
    if (v && !v->is_object()) {
      Bad(key, "an object");
      return nullptr;
    }
    return v;
  }
  bool ok = true;

 private:
  const json* Find(const char* key) {
    auto it = obj_.find(key);
    return it == obj_.end() ? nullptr : &*it;
  }
  void Bad(const char* key, const char* want) {
    log_.Error("Spell list: " + where_ + " '" + key + "' must be " + want + ".");
    ok = false;
  }
  const json& obj_;
  std::string where_;
  Log& log_;
};

void ReadOnHit(FieldReader& r, SpellOnHit& h) {
  r.Read("doDamage", h.doDamage);
  r.Read("damage", h.damage);
  r.Read("doStun", h.doStun);
  r.Read("stunDuration", h.stunDuration);
  r.Read("doSpawnObject", h.doSpawnObject);
  r.Read("objectToSpawn", h.objectToSpawn);
  r.Read("objectToSpawnDestroyTime", h.objectToSpawnDestroyTime);
  r.Read("doHealCaster", h.doHealCaster);
  r.Read("healthToCaster", h.healthToCaster);
  r.Read("goThroughTiles", h.goThroughTiles);
}

void ReadOnSelfCast(FieldReader& r, SpellOnSelfCast& s) {
  r.Read("doHealCaster", s.doHealCaster);
  r.Read("healthToCaster", s.healthToCaster);
  r.Read("doDamageNearby", s.doDamageNearby);
  r.Read("nearbyDamageRange", s.nearbyDamageRange);
  r.Read("nearbyDamage", s.nearbyDamage);
  r.Read("doStunNearby", s.doStunNearby);
  r.Read("nearbyStunRange", s.nearbyStunRange);
  r.Read("nearbyStunDuration", s.nearbyStunDuration);
  r.Read("doTeleport", s.doTeleport);
  r.ReadEnum("teleportType", s.teleportType, 5);
  r.Read("doSpawnObject", s.doSpawnObject);
  r.Read("objectToSpawn", s.objectToSpawn);
  r.Read("objectToSpawnDestroyTime", s.objectToSpawnDestroyTime);
}

}  // namespace

bool SpellList::Parse(std::string_view text, Log& log) {
  // Cleared before the text is looked at, so pointers from an earlier Parse are dead even when
  // this one fails.
  defs_.clear();
  // With exceptions off, malformed text comes back as a discarded value, which the next check
  // turns into an error line.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("spells") || !doc["spells"].is_array()) {
    log.Error("Spell list: expected an object with a \"spells\" array.");
    return false;
  }
  bool ok = true;
  int index = 0;
  for (const json& entry : doc["spells"]) {
    // Counts from 0 and advances for entries that are not objects too, so the number in a message
    // is the position in the array.
    std::string where = "spell #" + std::to_string(index++);
    if (!entry.is_object()) {
      log.Error("Spell list: " + where + " is not an object.");
      ok = false;
      continue;
    }
    SpellData d;
    FieldReader r(entry, where, log);
    r.Read("spellName", d.spellName);
    r.ReadEnum("castType", d.castType, 2);
    r.Read("icon", d.icon);
    r.Read("cooldown", d.cooldown);
    r.Read("castSfx", d.castSfx);
    r.Read("projectileTemplate", d.projectileTemplate);
    r.Read("projectileSpeed", d.projectileSpeed);
    r.Read("projectileDrop", d.projectileDrop);
    r.ReadEnum("projectileVelocityAffectorType", d.projectileVelocityAffectorType, 2);
    r.Read("projectileVelocityAffectorIntensity", d.projectileVelocityAffectorIntensity);
    if (const json* hit = r.Object("onHitTarget")) {
      FieldReader hr(*hit, where + " onHitTarget", log);
      ReadOnHit(hr, d.onHitTarget);
      ok = ok && hr.ok;
    }
    if (const json* self = r.Object("onSelfCast")) {
      FieldReader sr(*self, where + " onSelfCast", log);
      ReadOnSelfCast(sr, d.onSelfCast);
      ok = ok && sr.ok;
    }
    ok = ok && r.ok;
    defs_.push_back(std::move(d));
  }
  if (!ok) defs_.clear();
  return ok;
}

// When the text cannot be loaded Parse is not reached, and the earlier definitions stay.
bool SpellList::Load(const Resources& resources, Log& log, std::string_view path) {
  auto text = resources.LoadText(path, &log);
  if (!text) return false;
  return Parse(*text, log);
}

// In list order. The pointers hold until the next Parse or the end of this list; appending to a
// deque does not move its elements.
std::vector<const SpellData*> SpellList::Pointers() const {
  std::vector<const SpellData*> out;
  for (const SpellData& d : defs_) out.push_back(&d);
  return out;
}

}  // namespace qm
