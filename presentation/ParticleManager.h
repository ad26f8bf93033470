// The shared particle effect templates (by template path), created at a
// position and removed exactly after the effect's duration.
#pragma once

#include <string>

#include "platform/engine/World.h"

namespace qm {

class ParticleManager : public Component {
 public:
  static inline InstSlot<ParticleManager> inst;

  std::string playerSpawn = "Effects/PlayerSpawn";
  std::string playerDeath = "Effects/PlayerDeath";
  std::string playerHeal = "Effects/PlayerHeal";
  std::string playerTeleport = "Effects/PlayerTeleport";
  std::string pickupSpawn = "Effects/PickupSpawn";

  void Awake() override;
  GameObject* Create(const std::string& particle, Vec3 position, GameObject* parent = nullptr);
};

}  // namespace qm
