// The physics step as a match uses it: a tile map of static boxes, four
// characters (one dynamic, three kinematic copies placed by code every
// frame, as replication does), floating pickups and a stream of projectile
// triggers. Reports the median cost of one fixed step (write-back, trigger
// queries and contact delivery included) beside Box2D's own step over the
// same scene without our layer.
#include <box2d/box2d.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/engine/World.h"
#include "platform/physics/BoxCollider2D.h"
#include "platform/physics/Collision.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/physics/Rigidbody2D.h"

namespace {

// Both scenes read these same counts and step by the engine's own fixed delta, so a change here
// alters the two medians together and keeps them comparable.
constexpr int kTilesWide = 60;
constexpr int kPlatforms = 8;
constexpr int kPickups = 6;
constexpr int kProjectiles = 24;
constexpr int kFrames = 3000;
constexpr float kDt = qm::World::kFixedDeltaTime;

// Sits on every object Make builds, so the engine's contact and trigger callbacks have a receiver.
// Enters, exits and trigger enters share one total; trigger exits are not counted.
struct Counter : qm::Component {
  int n = 0;
  void OnCollisionEnter(const qm::Collision&) override { ++n; }
  void OnCollisionExit(const qm::Collision&) override { ++n; }
  void OnTriggerEnter(qm::Collider&) override { ++n; }
};

// Takes a copy, so sorting leaves the caller's samples in time order. With an even count it
// returns the upper of the two middle values: 3000 samples give index 1500. The vector must not be
// empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Tile {
  float x, y;
};

// Shared by both scenes so that their static geometry is identical: 60 floor tiles plus 8
// platforms of 6, 108 in all.
std::vector<Tile> MapTiles() {
  std::vector<Tile> tiles;
  for (int i = 0; i < kTilesWide; ++i) tiles.push_back({i - kTilesWide / 2.0f, -5});
  // Platforms start 6 units apart and are 6 tiles long, so they follow on without a gap in x,
  // while their height cycles through -1, 2 and 5. Platform 4 covers x 0 to 5 at y 2.
  for (int p = 0; p < kPlatforms; ++p)
    for (int i = 0; i < 6; ++i) tiles.push_back({-24.0f + p * 6 + i, -1.0f + (p % 3) * 3});
  return tiles;
}

// A null `type` adds no Rigidbody2D, which is how tiles and pickups are made. `size` is the full
// width and height, unlike the half extents the bare scene's `make` takes.
qm::GameObject* Make(qm::World& w, const char* name, qm::Vec3 pos, qm::Vec2 size, const qm::BodyType* type,
                     bool trigger) {
  qm::World::Construction build(w);
  qm::GameObject* o = w.CreateObject(name);
  o->transform.SetPosition(pos);
  if (type) o->AddComponent<qm::Rigidbody2D>(*type);
  o->AddComponent<qm::BoxCollider2D>(size)->SetTrigger(trigger);
  o->AddComponent<Counter>();
  return o;
}

// Fills `events` and `tiles` for the report besides returning the median in microseconds.
double OursPerStepUs(int& events, std::size_t& tiles) {
  qm::World world;
  auto& physics = world.AddService(std::make_unique<qm::PhysicsWorld>());
  (void)physics;
  const qm::BodyType dyn = qm::BodyType::Dynamic, kin = qm::BodyType::Kinematic;
  auto map = MapTiles();
  tiles = map.size();
  qm::GameObject* root = world.CreateObject("Map");
  for (auto& t : map) Make(world, "tile", {t.x, t.y}, {1, 1}, nullptr, false)->SetParent(root, false);
  qm::GameObject* player = Make(world, "player", {0, 0}, {0.8f, 0.9f}, &dyn, false);
  std::vector<qm::GameObject*> copies;
  for (int i = 0; i < 3; ++i) copies.push_back(Make(world, "copy", {float(i * 5), 0}, {0.8f, 0.9f}, &kin, false));
  std::vector<qm::GameObject*> pickups;
  for (int i = 0; i < kPickups; ++i) pickups.push_back(Make(world, "pickup", {-20.0f + i * 8, -4}, {0.6f, 0.6f}, nullptr, true));
  std::vector<qm::GameObject*> shots;
  for (int i = 0; i < kProjectiles; ++i) {
    qm::GameObject* s = Make(world, "shot", {-25.0f + i * 2, 3}, {0.4f, 0.2f}, &dyn, true);
    s->GetComponent<qm::Rigidbody2D>()->SetGravityScale(0.3f);
    shots.push_back(s);
  }
  std::vector<double> samples;
  for (int f = 0; f < kFrames; ++f) {
    float t = f * kDt;
    auto* rb = player->GetComponent<qm::Rigidbody2D>();
    // Only x is driven; y is read back so that gravity and landings keep their effect between the
    // jumps set every 60 steps.
    rb->SetVelocity({6 * std::sin(t), rb->velocity().y});
    if (f % 60 == 0) rb->SetVelocity({rb->velocity().x, 8});
    // y stays between -4 and -3, so a 0.9 high copy has its bottom at -4.45 or above, just clear
    // of the floor's top at -4.5.
    for (int i = 0; i < 3; ++i) copies[i]->transform.SetPosition({10 * std::sin(t + i), -4 + std::abs(std::sin(t * 2 + i))});
    for (int i = 0; i < kPickups; ++i) pickups[i]->transform.SetPosition({-20.0f + i * 8, -4 + 0.25f * std::sin(t * 3)});
    for (int i = 0; i < kProjectiles; ++i) {
      // Each shot is relaunched every 100 steps, shifted by 7 per index: shot 0 at steps 0 and
      // 100, shot 1 at step 93. No two of the 24 share a step, which spreads the cost. Setting the
      // velocity also clears the fall speed gathered since the last launch.
      if ((f + i * 7) % 100 == 0) {
        shots[i]->transform.SetPosition({-25.0f + i * 2, 3});
        shots[i]->GetComponent<qm::Rigidbody2D>()->SetVelocity({i % 2 ? 9.0f : -9.0f, 0});
      }
    }
    // The clock starts after the scene has been moved, so the setters above are not in the sample,
    // only the work Step does with their results.
    auto t0 = std::chrono::steady_clock::now();
    world.Step(kDt);
    auto t1 = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  events = 0;
  // The Map root has no Counter, hence the null check. Tiles are its children rather than roots,
  // so the loop below adds them separately, and needs no check because Make gave each one a
  // Counter.
  for (auto* o : world.RootObjects())
    if (auto* c = o->GetComponent<Counter>()) events += c->n;
  for (auto* o : root->children()) events += o->GetComponent<Counter>()->n;
  return Median(samples);
}

// The same bodies in bare Box2D, its own sensors standing in for our
// trigger queries; no transforms and no delivery.
double BareBox2DPerStepUs() {
  b2World w(b2Vec2(0, -9.81f));
  // A resting body that fell asleep would drop out of the solver and make the baseline look
  // cheaper.
  w.SetAllowSleeping(false);
  // hx and hy are half extents: the player's 0.8 by 0.9 box is passed as 0.4 and 0.45.
  auto make = [&](b2BodyType type, float x, float y, float hx, float hy, bool sensor) {
    b2BodyDef d;
    d.type = type;
    d.position.Set(x, y);
    d.fixedRotation = true;
    b2Body* b = w.CreateBody(&d);
    b2PolygonShape box;
    box.SetAsBox(hx, hy);
    b2FixtureDef fd;
    fd.shape = &box;
    fd.density = 1;
    fd.isSensor = sensor;
    b->CreateFixture(&fd);
    return b;
  };
  for (auto& t : MapTiles()) make(b2_staticBody, t.x, t.y, 0.5f, 0.5f, false);
  b2Body* player = make(b2_dynamicBody, 0, 0, 0.4f, 0.45f, false);
  std::vector<b2Body*> copies, pickups, shots;
  for (int i = 0; i < 3; ++i) copies.push_back(make(b2_kinematicBody, float(i * 5), 0, 0.4f, 0.45f, false));
  for (int i = 0; i < kPickups; ++i) pickups.push_back(make(b2_staticBody, -20.0f + i * 8, -4, 0.3f, 0.3f, true));
  for (int i = 0; i < kProjectiles; ++i) {
    shots.push_back(make(b2_dynamicBody, -25.0f + i * 2, 3, 0.2f, 0.1f, true));
    shots.back()->SetGravityScale(0.3f);
  }
  std::vector<double> samples;
  for (int f = 0; f < kFrames; ++f) {
    float t = f * kDt;
    // Does in one call what the other scene does in two: x is driven, y is kept except on each
    // 60th step, when it becomes 8. The motion formulas below must also match that scene, or the
    // ratio compares different work.
    player->SetLinearVelocity(b2Vec2(6 * std::sin(t), f % 60 == 0 ? 8 : player->GetLinearVelocity().y));
    for (int i = 0; i < 3; ++i)
      copies[i]->SetTransform(b2Vec2(10 * std::sin(t + i), -4 + std::abs(std::sin(t * 2 + i))), 0);
    for (int i = 0; i < kPickups; ++i) pickups[i]->SetTransform(b2Vec2(-20.0f + i * 8, -4 + 0.25f * std::sin(t * 3)), 0);
    for (int i = 0; i < kProjectiles; ++i)
      if ((f + i * 7) % 100 == 0) {
        shots[i]->SetTransform(b2Vec2(-25.0f + i * 2, 3), 0);
        shots[i]->SetLinearVelocity(b2Vec2(i % 2 ? 9.0f : -9.0f, 0));
      }
    auto t0 = std::chrono::steady_clock::now();
    // 8 velocity and 3 position iterations; both counts weigh directly on the baseline's time.
    w.Step(kDt, 8, 3);
    auto t1 = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return Median(samples);
}

}  // namespace

int main() {
  int events = 0;
  std::size_t tiles = 0;
  // Must run before the printing, since it sets the tile and event counts. The two scenes run one
  // after the other, so a load on the machine during only one of them skews the ratio.
  double ours = OursPerStepUs(events, tiles);
  double bare = BareBox2DPerStepUs();
  std::printf("physics frame (one fixed step): %zu tiles, 4 characters, %d pickups, %d projectiles: median %.1f us\n",
              tiles, kPickups, kProjectiles, ours);
  std::printf("bare Box2D step of the same bodies (its own sensors): median %.1f us (ratio %.1fx)\n", bare,
              ours / bare);
  std::printf("BENCH name=physics_fixed_step value=%.1f unit=us baseline=%.1f goal=-\n", ours, bare);
  std::printf("contact and trigger callbacks delivered over %d steps: %d\n", kFrames, events);
  return 0;
}
