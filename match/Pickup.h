// A floating pickup on the map's surface. Network-created by the master,
// which alone turns a character's touch into "ActivatedByPlayer"; every
// client then gives the collector hearts or a spell and drops its copy.
#pragma once

#include <string>

#include <cstdint>

#include "platform/engine/World.h"

namespace qm {

class NetworkView;

enum class PickupType : std::int32_t { Health = 0, Spell = 1 };

class Pickup : public Component {
 public:
  PickupType type = PickupType::Health;
  float bobSpeed = 0.5f;
  float bobHeight = 0.3f;
  std::int32_t healthToGive = 1;
  bool randomSpell = true;
  // Position in the spell registry's list of the fixed spell.
  std::int32_t spellToGive = 0;
  Ref<NetworkView> netView;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnTriggerEnter(Collider& other) override;

  void ActivatedByPlayer(std::int32_t playerID, std::int32_t randomSpellIndex);

  Vec3 originPos() const { return originPos_; }
  Vec3 targetPos() const { return targetPos_; }
  // Collected here: further touches and repeated calls do nothing.
  bool used() const { return used_; }

 private:
  std::string CheckActivatedByPlayer(std::int32_t playerID, std::int32_t randomSpellIndex) const;
  void Apply(std::int32_t playerID, std::int32_t randomSpellIndex);
  void UseUp();

  Vec3 originPos_;
  Vec3 targetPos_;
  bool used_ = false;
};

}  // namespace qm
