// The master's pickup spawner: draws spawn times, places pickups on random
// surface positions of the map and network-creates them ("Pickups/" +
// template name), up to a cap of live pickups.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/World.h"

namespace qm {

class PickupManager : public Component {
 public:
  static inline InstSlot<PickupManager> inst;

  // Live pickups this client created; only the master adds to it.
  std::vector<Ref<GameObject>> curPickups;
  int maxPickups = 3;
  float startSpawnTime = 5;
  float minSpawnTime = 8;
  float maxSpawnTime = 14;
  // Template names; each is created from the path "Pickups/" + name.
  std::vector<std::string> spellPickups;
  std::vector<std::string> healthPickups;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Start() override;
  void Update() override;

  void OnMapLoaded();
  float GetNextSpawnTime();
  void SpawnPickup();
  // Drops a collected pickup from the list (frees a place under the cap).
  void Remove(const GameObject* pickup);

  float nextSpawnTime() const { return nextSpawnTime_; }
  const std::vector<Vec3>& spawnPositions() const { return spawnPositions_; }

 private:
  void DestroyPickups();

  std::vector<Vec3> spawnPositions_;
  float nextSpawnTime_ = 0;
  EventToken mapLoadedToken_ = 0, leavingToken_ = 0;
};

}  // namespace qm
