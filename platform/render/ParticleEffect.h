// A particle effect: emits, moves and fades particles from a
// ParticleEffectDef and draws them in world space. It simulates only in a
// world with a Renderer; headless worlds keep the object (so timing and
// removal are the same) but spend nothing on particles.
//
// Creating one: Spawn(world, def, position[, parent]) makes the object,
// attaches it to `parent` (keeping the world position) and removes it
// exactly `def.duration` seconds later. Templates registered with
// RegisterTemplate can be created by path the same way.
#pragma once

#include <string_view>
#include <vector>

#include "platform/engine/Math.h"
#include "platform/render/ParticleEffectDef.h"
#include "platform/render/WorldDrawable.h"

namespace qm {

class GameObject;
class World;

class ParticleEffect : public WorldDrawable {
 public:
  ParticleEffect() = default;
  explicit ParticleEffect(ParticleEffectDef d) : def(std::move(d)) { sortingOrder = def.sortingOrder; }

  ParticleEffectDef def;

  static GameObject* Spawn(World& world, const ParticleEffectDef& def, Vec3 position, GameObject* parent = nullptr);
  // A template whose object carries one ParticleEffect.
  static void RegisterTemplate(World& world, std::string path, ParticleEffectDef def);
  // An instance of a registered template, removed after its effect's
  // duration. Unknown path: the world's error line, no object.
  static GameObject* Create(World& world, std::string_view templatePath, Vec3 position, GameObject* parent = nullptr);

  std::size_t LiveParticles() const { return particles_.size(); }
  // Emits `count` particles now (also in headless worlds, for tests).
  void Emit(int count);

  void Start() override;
  void Update() override;
  void Draw(const RenderView& view) override;

 private:
  struct Particle {
    Vec2 position;  // world or local, per def.worldSpace
    Vec2 velocity;
    float age = 0;
    float life = 1;
  };
  void Step(float dt);

  std::vector<Particle> particles_;
  float age_ = 0;
  float owed_ = 0;  // fractional particles carried between frames
};

}  // namespace qm
