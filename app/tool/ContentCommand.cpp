// quillmarch-tool content check: validates every shipped map, the spell
// list and the templates the game registers; one line per fault.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app/game/ClientWorld.h"
#include "app/game/MatchContent.h"
#include "app/tool/ToolCommand.h"
#include "app/tool/ToolWorld.h"
#include "net/NetCatalogue.h"
#include "platform/engine/World.h"
#include "platform/resources/Resources.h"
#include "world/MapData.h"

namespace qm::tool {
namespace {

// Both the spawn points of each map and the number of character looks are measured against this.
constexpr std::size_t kPlayers = 4;

// Faults are gathered in a list and printed together at the end, so one run shows them all instead
// of stopping at the first. Returns 2 for bad usage, 1 for any fault and 0 when there is none.
int ContentCheck(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0] != "check") {
    std::fprintf(stderr, "quillmarch-tool: usage: content check\n");
    return 2;
  }
  std::vector<std::string> faults;
  auto fault = [&](const std::string& s) { faults.push_back(s); };
  Resources res;
  Log log("content");
  log.SetSink(std::make_shared<LogSink>());  // the loaders' own lines go to standard error too
  auto content = std::make_shared<GameContent>();
  // A failed load does not end the check. The steps below go on with whatever the content holds,
  // so one bad file may bring further faults after this one.
  if (!LoadGameContent(res, log, *content)) {
    fault("the game values or the spell list do not load (see above)");
  }

  // The world is needed for its registered templates: the HasTemplate questions below are put to
  // it.
  std::unique_ptr<World> world = MakeToolWorld("check", content);
  if (!world) return 1;
  World& w = *world;

  // Maps: readable, every tile known, a spawn point per possible player.
  std::vector<std::string> maps = res.List(respath::Maps, &log);
  if (maps.empty()) fault("there is no map in Maps/");
  for (const std::string& m : maps) {
    auto text = res.LoadText(respath::MapPath(m), &log);
    // Text that cannot be read and text that does not parse end in the same fault, and the map's
    // remaining checks are skipped because there is no record to look at.
    auto record = text ? MapData::Parse(*text, m, log) : std::nullopt;
    if (!record) {
      fault("map '" + m + "': not a map record");
      continue;
    }
    // A set, so a missing template is told once per map however many tiles use it, and in name
    // order.
    std::set<std::string> unknown;
    for (const auto& t : record->tiles)
      if (!w.HasTemplate("Tiles/" + t.tileName)) unknown.insert(t.tileName);
    for (const std::string& u : unknown) fault("map '" + m + "': the tile '" + u + "' has no template");
    // Four is enough; a map with three points is told "3 spawn points, 4 needed".
    if (record->spawnPoints.size() < kPlayers)
      fault("map '" + m + "': " + std::to_string(record->spawnPoints.size()) + " spawn points, " +
            std::to_string(kPlayers) + " needed");
    if (record->tiles.empty()) fault("map '" + m + "': no tiles");
  }

  // Spells: unique names, their templates, pictures and sounds present.
  std::set<std::string> names;
  const auto& spells = content->spells.Definitions();
  if (spells.size() < 2) fault("the spell list needs at least two spells");
  for (const SpellData& s : spells) {
    std::string where = "spell '" + s.spellName + "': ";
    // insert reports false when the name is already in the set, so the second and later uses are
    // faults and the first is not: a name used three times gives two lines.
    if (!names.insert(s.spellName).second) fault(where + "the name is used twice");
    if (s.cooldown <= 0) fault(where + "the cooldown must be above 0");
    // Only projectile spells need this template; for another cast type the field is not looked at.
    if (s.castType == SpellCastType::Projectile && !w.HasTemplate(s.projectileTemplate))
      fault(where + "the projectile template '" + s.projectileTemplate + "' does not exist");
    // The object's name counts only when its spawn flag is on, here and for the self-cast effect
    // below.
    if (s.onHitTarget.doSpawnObject && !w.HasTemplate(s.onHitTarget.objectToSpawn))
      fault(where + "the on-hit object '" + s.onHitTarget.objectToSpawn + "' does not exist");
    if (s.onSelfCast.doSpawnObject && !w.HasTemplate(s.onSelfCast.objectToSpawn))
      fault(where + "the self-cast object '" + s.onSelfCast.objectToSpawn + "' does not exist");
    // The icon is looked up by its path as written, while the cast sound is a name under Sounds/.
    // An empty name is a fault for both.
    if (s.icon.empty() || !res.Exists(s.icon)) fault(where + "the icon '" + s.icon + "' does not exist");
    if (s.castSfx.empty() || !res.Exists("Sounds/" + s.castSfx)) fault(where + "the cast sound '" + s.castSfx + "' does not exist");
  }

  // The character and its looks.
  const GameValues& v = content->values;
  if (!w.HasTemplate("Characters/Wizard")) fault("the character template 'Characters/Wizard' is not registered");
  // Both ends are allowed: 1 and 10 pass, 0 and 11 do not.
  if (v.maxHp < 1 || v.maxHp > 10) fault("the character's maxHp must be 1 to 10 hearts");
  if (v.looks.size() < kPlayers) fault("there are " + std::to_string(v.looks.size()) + " character looks, 4 needed");
  for (const std::string& look : v.looks)
    if (!res.Exists("Animations/" + look)) fault("the look '" + look + "' has no animation set");
  for (const std::string& t : v.tiles)
    if (!res.Exists("Sprites/Tiles/" + t)) fault("the tile '" + t + "' has no picture");

  // Pickups: the values load (spells and kinds checked there), and every
  // pickup the manager may create is a registered template with a picture.
  if (auto pickups = LoadPickupValues(res, content->spells, log)) {
    // Spell and health pickups are joined in one list because the same rule holds for both; only
    // an empty joined list is a fault, so either kind may be absent alone.
    std::vector<std::string> spawnable = pickups->spellPickups;
    spawnable.insert(spawnable.end(), pickups->healthPickups.begin(), pickups->healthPickups.end());
    if (spawnable.empty()) fault("pickups: the manager has nothing to spawn");
    for (const std::string& n : spawnable)
      if (!w.HasTemplate(respath::PickupPath(n))) fault("pickup '" + n + "': no template 'Pickups/" + n + "'");
    // Pictures are checked for every pickup template, also for one that neither spawn list names.
    for (const auto& t : pickups->templates)
      if (!res.Exists(t.sprite)) fault("pickup '" + t.name + "': the picture '" + t.sprite + "' does not exist");
  } else {
    fault("the pickup values (Pickups.json) do not load (see above)");
  }

  // The faults go to standard output, one a line, and the closing "ok" line is printed only when
  // there are none.
  for (const std::string& f : faults) std::printf("%s\n", f.c_str());
  if (!faults.empty()) return 1;
  std::printf("content check: %zu maps, %zu spells, %zu templates: ok\n", maps.size(), spells.size(),
              w.TemplatePaths().size());
  return 0;
}

const ToolCommand kContent("content", "content check      validate the shipped maps, spells and templates", ContentCheck);

}  // namespace
}  // namespace qm::tool
