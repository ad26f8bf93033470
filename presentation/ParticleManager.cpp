/*
 * Keeps the first instance as the shared one, destroys a later duplicate's object, and passes
 * effect creation on to ParticleEffect.
 */
#include "presentation/ParticleManager.h"

#include "platform/render/ParticleEffect.h"

namespace qm {

void ParticleManager::Awake() {
  if (inst && inst.get() != this) {
    world().Destroy(&gameObject());
    return;
  }
  inst = this;
}

GameObject* ParticleManager::Create(const std::string& particle, Vec3 position, GameObject* parent) {
  return ParticleEffect::Create(world(), particle, position, parent);
}

}  // namespace qm
