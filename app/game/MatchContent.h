// The match scene's pickups, HUD and backdrop: pickup templates
// ("Pickups/" + name) and the pickup manager with their values from
// content/Pickups.json; the match HUD with one status panel per possible
// player and the touch controls; the far scenery behind the map. Called
// from RegisterTemplates and BuildGame (GameContent.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "match/Pickup.h"
#include "platform/engine/Math.h"

namespace qm {

class World;
class Log;
class Resources;
class SpellList;
struct GameContent;

struct PickupTemplateValues {
  std::string name;
  PickupType type = PickupType::Health;
  std::string sprite;
  int frames = 1;
  float bobSpeed = 0.5f, bobHeight = 0.3f;
  int healthToGive = 1;
  bool randomSpell = true;
  int spellToGive = 0;  // resolved from a spell name or taken as a position
  Vec2 size{0.7f, 0.7f};
};

struct PickupValues {
  int maxPickups = 3;
  float startSpawnTime = 4, minSpawnTime = 7, maxSpawnTime = 13;
  std::vector<std::string> spellPickups, healthPickups;
  std::vector<PickupTemplateValues> templates;
};

// No value (and one error line per fault) when the record is malformed or
// names a spell, or a template, that does not exist.
std::optional<PickupValues> ParsePickupValues(std::string_view json, const SpellList& spells, Log& log);
std::optional<PickupValues> LoadPickupValues(const Resources& resources, const SpellList& spells, Log& log);

// The spells' own impact and self-cast effects ("Effects/...").
void RegisterSpellEffects(World& w);
void RegisterPickupTemplates(World& w, const GameContent& content);
void BuildPickupManager(World& w, const GameContent& content);
// The on-screen touch controls show from the start with touchControls, else
// at the first touch of the screen.
void BuildHud(World& w, const GameContent& content, bool touchControls);
// Sky, moon and stars, mountains and clouds, reaching past every view the
// camera can take.
void BuildBackdrop(World& w, const GameContent& content);

}  // namespace qm
