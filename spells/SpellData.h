// Spell definitions: data, authored as content, never written at run time.
// Pictures, sounds and templates are referred to by their content paths.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

enum class SpellCastType : std::int32_t { Projectile = 0, Self = 1 };
enum class SpellVelocityAffectorType : std::int32_t { None = 0, SinWave = 1 };
enum class SpellTeleportType : std::int32_t {
  RandomPosition = 0,
  RandomPlayer = 1,
  NearestPlayer = 2,
  FurthestPlayer = 3,
  TopOfMap = 4
};

// What a projectile does to the player it hits, and what a received hit does.
struct SpellOnHit {
  bool doDamage = false;
  int damage = 0;
  bool doStun = false;
  float stunDuration = 0;
  bool doSpawnObject = false;
  std::string objectToSpawn;  // template path
  float objectToSpawnDestroyTime = 0;
  bool doHealCaster = false;
  int healthToCaster = 0;
  bool goThroughTiles = false;
};

// What a self-cast spell does.
struct SpellOnSelfCast {
  bool doHealCaster = false;
  int healthToCaster = 0;
  bool doDamageNearby = false;
  float nearbyDamageRange = 0;
  int nearbyDamage = 0;
  bool doStunNearby = false;
  float nearbyStunRange = 0;
  float nearbyStunDuration = 0;
  bool doTeleport = false;
  SpellTeleportType teleportType = SpellTeleportType::RandomPosition;
  bool doSpawnObject = false;
  std::string objectToSpawn;  // template path
  float objectToSpawnDestroyTime = 0;
};

struct SpellData {
  std::string spellName = "New Spell";
  SpellCastType castType = SpellCastType::Projectile;
  std::string icon;     // sprite path
  float cooldown = 0;
  std::string castSfx;  // sound clip name
  std::string projectileTemplate;  // template path
  float projectileSpeed = 0;
  float projectileDrop = 0;
  SpellVelocityAffectorType projectileVelocityAffectorType = SpellVelocityAffectorType::None;
  float projectileVelocityAffectorIntensity = 0;
  SpellOnSelfCast onSelfCast;
  SpellOnHit onHitTarget;
};

}  // namespace qm
