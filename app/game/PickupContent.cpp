/*
 * Turns the pickup content into templates and a configured PickupManager. ParsePickupValues checks
 * the JSON against the spell list and gives either a complete set of values or none.
 * RegisterPickupTemplates and BuildPickupManager each load that set for themselves, one to
 * register a template per pickup, the other to copy the spawn settings and name lists. A fault in
 * the content is therefore logged by both, and neither applies part of it.
 */
#include <memory>
#include <nlohmann/json.hpp>

#include "app/game/GameContent.h"
#include "app/game/MatchContent.h"
#include "match/Pickup.h"
#include "match/PickupManager.h"
#include "net/NetCatalogue.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/physics/BoxCollider2D.h"
#include "platform/render/Animator.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/resources/Resources.h"

namespace qm {

using nlohmann::json;

namespace {

// A missing key and a value that is not a number both give the default. A fraction read as int
// loses its decimals, so 2.7 becomes 2.
template <class T>
T Num(const json& obj, const char* key, T def) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<T>() : def;
}

// Gives an empty list for a missing key or a value that is no array, and skips entries that are
// not strings. Order and duplicates are kept.
std::vector<std::string> Names(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const json& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// Gives the index in the spell list, the first one if a name occurs twice, or -1 for an unknown
// name.
int SpellPosition(const SpellList& spells, const std::string& name) {
  const auto& defs = spells.Definitions();
  for (std::size_t i = 0; i < defs.size(); ++i)
    if (defs[i].spellName == name) return static_cast<int>(i);
  return -1;
}

// Expects `out` freshly constructed: its initial values are the fallbacks for the numbers and the
// flag. On false, `out` is only partly filled and the caller drops it.
bool ReadTemplate(const std::string& name, const json& t, const SpellList& spells, Log& log, PickupTemplateValues& out) {
  out.name = name;
  int type = Num(t, "type", 0);
  // Checked before the cast, so that no other number becomes a PickupType.
  if (type != 0 && type != 1) {
    log.Error("Pickups: '" + name + "' has the unknown type " + std::to_string(type) + ".");
    return false;
  }
  out.type = static_cast<PickupType>(type);
  out.sprite = t.value("sprite", std::string());
  // 0 or a negative count becomes 1, a still picture.
  out.frames = std::max(1, Num(t, "frames", 1));
  out.bobSpeed = Num(t, "bobSpeed", out.bobSpeed);
  out.bobHeight = Num(t, "bobHeight", out.bobHeight);
  out.healthToGive = Num(t, "healthToGive", out.healthToGive);
  out.randomSpell = t.value("randomSpell", out.randomSpell);
  // Used only as a pair of numbers; anything else keeps the default size.
  if (auto s = t.find("size"); s != t.end() && s->is_array() && s->size() == 2 && (*s)[0].is_number() && (*s)[1].is_number())
    out.size = {(*s)[0].get<float>(), (*s)[1].get<float>()};
  auto give = t.find("spellToGive");
  // Without the key the position stays 0 and the range check below is skipped.
  if (give == t.end()) return true;
  // A string is looked up by name and a number is taken as the position; any other kind gives -1.
  // With 5 spells, 0 to 4 pass. The range matters only to a spell pickup with a fixed spell, so
  // other templates keep their value without an error.
  out.spellToGive = give->is_string() ? SpellPosition(spells, give->get<std::string>()) : Num(t, "spellToGive", -1);
  int count = static_cast<int>(spells.Definitions().size());
  if (out.type == PickupType::Spell && !out.randomSpell && (out.spellToGive < 0 || out.spellToGive >= count)) {
    log.Error("Pickups: the spellToGive of '" + name + "' is not in the spell list.");
    return false;
  }
  return true;
}

}  // namespace

std::optional<PickupValues> ParsePickupValues(std::string_view text, const SpellList& spells, Log& log) {
  // With exceptions turned off, malformed text gives a discarded value, which the object test
  // below rejects.
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("templates") || !doc["templates"].is_object()) {
    log.Error("Pickups: expected an object with a \"templates\" object.");
    return std::nullopt;
  }
  PickupValues v;
  const json& m = doc.value("manager", json::object());
  v.maxPickups = Num(m, "maxPickups", v.maxPickups);
  v.startSpawnTime = Num(m, "startSpawnTime", v.startSpawnTime);
  v.minSpawnTime = Num(m, "minSpawnTime", v.minSpawnTime);
  v.maxSpawnTime = Num(m, "maxSpawnTime", v.maxSpawnTime);
  // From here on a fault only clears this flag, so one run can log several faults before the
  // result is refused.
  bool ok = true;
  if (v.minSpawnTime <= 0 || v.maxSpawnTime < v.minSpawnTime) {
    log.Error("Pickups: the spawn interval needs 0 < minSpawnTime <= maxSpawnTime.");
    ok = false;
  }
  for (auto& [name, t] : doc["templates"].items()) {
    PickupTemplateValues tv;
    // A rejected template is left out of v.templates, so a list that names it logs a second error
    // in the check below.
    if (!t.is_object() || !ReadTemplate(name, t, spells, log, tv)) {
      ok = false;
      continue;
    }
    v.templates.push_back(tv);
  }
  v.spellPickups = Names(doc, "spellPickups");
  v.healthPickups = Names(doc, "healthPickups");
  // Each listed name must match a template that was read and has the wanted kind, so this has to
  // run after the templates are collected.
  auto check = [&](const std::vector<std::string>& list, PickupType want, const char* key) {
    for (const std::string& n : list) {
      auto it = std::find_if(v.templates.begin(), v.templates.end(), [&](const PickupTemplateValues& t) { return t.name == n; });
      if (it == v.templates.end() || it->type != want) {
        log.Error(std::string("Pickups: ") + key + " names '" + n + "', which is not a pickup template of that kind.");
        ok = false;
      }
    }
  };
  check(v.spellPickups, PickupType::Spell, "spellPickups");
  check(v.healthPickups, PickupType::Health, "healthPickups");
  if (!ok) return std::nullopt;
  return v;
}

std::optional<PickupValues> LoadPickupValues(const Resources& resources, const SpellList& spells, Log& log) {
  auto text = resources.LoadText("Pickups", &log);
  if (!text) return std::nullopt;
  return ParsePickupValues(*text, spells, log);
}

void RegisterPickupTemplates(World& w, const GameContent& content) {
  auto values = LoadPickupValues(Resources(), content.spells, w.GetLog());
  if (!values) return;
  for (const PickupTemplateValues& t : values->templates) {
    // The template function outlives `values`, so it holds its own copy of the record.
    w.RegisterTemplate(respath::PickupPath(t.name), [t](GameObject& o) {
      o.name = t.name;
      o.AddComponent<SpriteRenderer>(Sprite::FromPath(t.sprite), Color::White(), 15);
      // A single frame needs no animator, and the sprite set above stays as it is.
      if (t.frames > 1) {
        auto ctrl = std::make_shared<AnimatorController>();
        ctrl->Add(0, AnimationClip::FromSheet("glow", t.sprite, 0, t.frames, 3, true));
        o.AddComponent<Animator>(ctrl);
      }
      // No body: a static trigger that follows the transform as it floats.
      o.AddComponent<BoxCollider2D>(t.size)->SetTrigger(true);
      o.AddComponent<NetworkView>();
      auto* p = o.AddComponent<Pickup>();
      p->type = t.type;
      p->bobSpeed = t.bobSpeed;
      p->bobHeight = t.bobHeight;
      p->healthToGive = t.healthToGive;
      p->randomSpell = t.randomSpell;
      p->spellToGive = t.spellToGive;
    });
  }
}

void BuildPickupManager(World& w, const GameContent& content) {
  // The manager is created before the content is read, so it exists even when loading fails and
  // then keeps its own initial settings.
  auto* manager = w.CreateObject("PickupManager")->AddComponent<PickupManager>();
  auto values = LoadPickupValues(Resources(), content.spells, w.GetLog());
  if (!values) return;  // no pickups in this match; the error is logged
  manager->maxPickups = values->maxPickups;
  manager->startSpawnTime = values->startSpawnTime;
  manager->minSpawnTime = values->minSpawnTime;
  manager->maxSpawnTime = values->maxSpawnTime;
  // These are bare template names; RegisterPickupTemplates registers the same names through
  // respath::PickupPath.
  manager->spellPickups = values->spellPickups;
  manager->healthPickups = values->healthPickups;
}

}  // namespace qm
