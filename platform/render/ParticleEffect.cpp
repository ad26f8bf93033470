/*
 * Simulates bursts and streams of fading particles for one game object. The static creators attach
 * or instantiate the component, then share one placement step that also schedules the object's
 * removal. Start emits the burst; after that, with a renderer present, each Update adds the
 * particles due, ages and moves the live ones and drops the expired, while Draw turns each
 * particle's age into colour and size without changing any state.
 */
#include "platform/render/ParticleEffect.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"

namespace qm {

namespace {
constexpr float kDegToRad = 3.14159265f / 180.0f;
constexpr std::size_t kMaxParticles = 4096;

// Parents first and positions second, so `position` is applied with the parent already in place. A
// negative duration counts as 0.
GameObject* Place(World& world, GameObject* obj, Vec3 position, GameObject* parent, float duration) {
  if (parent) obj->SetParent(parent, false);
  obj->transform.SetPosition(position);
  world.Destroy(obj, std::max(duration, 0.0f));
  return obj;
}
}  // namespace

GameObject* ParticleEffect::Spawn(World& world, const ParticleEffectDef& def, Vec3 position, GameObject* parent) {
  World::Scope scope(world);
  GameObject* obj = world.CreateObject("ParticleEffect");
  obj->AddComponent<ParticleEffect>(def);
  return Place(world, obj, position, parent, def.duration);
}

void ParticleEffect::RegisterTemplate(World& world, std::string path, ParticleEffectDef def) {
  world.RegisterTemplate(std::move(path), [def](GameObject& obj) { obj.AddComponent<ParticleEffect>(def); });
}

GameObject* ParticleEffect::Create(World& world, std::string_view templatePath, Vec3 position, GameObject* parent) {
  GameObject* obj = world.Instantiate(templatePath, position);
  if (!obj) return nullptr;
  auto* effect = obj->GetComponentInChildren<ParticleEffect>(true);
  return Place(world, obj, position, parent, effect ? effect->def.duration : 0);
}

void ParticleEffect::Start() {
  // The default constructor leaves `def` to be filled in later, so the order is copied again here.
  sortingOrder = def.sortingOrder;
  if (renderer()) Emit(def.burst);
}

void ParticleEffect::Emit(int count) {
  Random& rnd = world().GetRandom();
  Vec2 origin = def.worldSpace ? transform().position().xy() : Vec2{};
  for (int i = 0; i < count && particles_.size() < kMaxParticles; ++i) {
    Particle p;
    float angle = (def.direction + rnd.Range(-0.5f, 0.5f) * def.spread) * kDegToRad;
    float speed = rnd.Range(def.speedMin, def.speedMax);
    p.velocity = {std::cos(angle) * speed, std::sin(angle) * speed};
    p.position = origin + rnd.InsideUnitCircle() * def.spawnRadius;
    // The floor keeps a large jitter from giving a zero or negative life, which Draw divides by.
    p.life = std::max(0.01f, def.lifetime + rnd.Range(-def.lifetimeJitter, def.lifetimeJitter));
    particles_.push_back(p);
  }
}

void ParticleEffect::Update() {
  if (!renderer()) return;
  Step(world().DeltaTime());
}

void ParticleEffect::Step(float dt) {
  age_ += dt;
  float emitFor = def.emitFor > 0 ? def.emitFor : def.duration;
  if (def.rate > 0 && age_ <= emitFor) {
    // At rate 30 and dt 1/60 this adds about 0.5, so one particle comes out every second frame;
    // truncating without the carry would lose them all.
    owed_ += def.rate * dt;
    int n = static_cast<int>(owed_);
    owed_ -= static_cast<float>(n);
    Emit(n);
  }
  // Drag 2 with dt 0.6 would give -0.2 and send particles backwards; the clamp stops them instead.
  const float keep = std::max(0.0f, 1.0f - def.drag * dt);
  for (Particle& p : particles_) {
    p.age += dt;
    p.velocity.y -= def.gravity * dt;
    p.velocity *= keep;
    p.position += p.velocity * dt;
  }
  // Whatever survives has an age below its life, so the fraction in Draw stays under 1.
  std::erase_if(particles_, [](const Particle& p) { return p.age >= p.life; });
}

void ParticleEffect::Draw(const RenderView& view) {
  if (particles_.empty()) return;
  const Transform& t = transform();
  for (const Particle& p : particles_) {
    float k = p.age / p.life;
    Color c = Lerp(def.startColor, def.endColor, k);
    if (c.a <= 0) continue;
    Vec2 world = def.worldSpace ? p.position : t.TransformPoint(Vec3(p.position)).xy();
    float size = (def.startSize + (def.endSize - def.startSize) * k) * view.pixelsPerUnit;
    if (size < 0.5f) continue;
    Vec2 s = view.WorldToScreen(world);
    RectF dst{s.x - size * 0.5f, s.y - size * 0.5f, size, size};
    if (!view.Visible(dst)) continue;
    if (def.sprite.Empty()) {
      view.painter.FillRect(dst, c);
    } else {
      view.painter.DrawSprite(def.sprite, dst, c);
    }
  }
}

}  // namespace qm
