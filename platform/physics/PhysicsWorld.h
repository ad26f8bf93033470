// The per-world 2D physics, over Box2D 2.4. Owns the b2World; steps it in
// the world's fixed step (1/50 s), after the components' FixedUpdate; moves
// bodies whose transform was changed by code before the step, writes the
// bodies' motion back to the transforms after it, then delivers collision
// begin/end and trigger entry to the components of both objects.
//
// Triggers are not left to Box2D: it reports nothing between two bodies that
// are both non-dynamic, yet a static pickup or a kinematic projectile must
// notice a kinematic remote player. Every step each trigger runs an overlap
// query instead (the same shape test Box2D uses for its sensors), for every
// pair of bodies except two static ones.
//
// Game code is never called from inside Box2D: its callbacks only collect.
// Exits caused by a collider leaving the simulation (switched off, object
// deactivated or destroyed) are delivered as soon as it has left, while the
// leaving collider can still be compared with the ones a component keeps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/engine/Math.h"
#include "platform/engine/Ref.h"
#include "platform/engine/World.h"

class b2World;
class b2Contact;

namespace qm {

class Collider;
class Rigidbody2D;

struct PhysicsSettings {
  Vec2 gravity{0, -9.81f};
  int velocityIterations = 8;
  int positionIterations = 3;
};

struct RaycastHit2D {
  Collider* collider = nullptr;
  Vec3 point;
  Vec2 normal;
  float distance = 0;
};

class PhysicsWorld : public System {
 public:
  explicit PhysicsWorld(PhysicsSettings settings = {});
  ~PhysicsWorld() override;
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // The world's physics; added with default settings on first use. Programs
  // add it when they make the world: adding a system while the world runs
  // its systems' hooks (say, an object with a collider created by a network
  // delivery in BeginFrame) would disturb that loop.
  static PhysicsWorld& Of(World& w);

  Vec2 gravity() const;
  void SetGravity(Vec2 g);

  // After the systems that feed bodies during a step (input reports held
  // keys per step), before rendering.
  int Order() const override { return 100; }
  void FixedStep(World& w, float dt) override;

  // The nearest collider along the ray within `distance`; triggers only when asked.
  std::optional<RaycastHit2D> Raycast(Vec2 origin, Vec2 direction, float distance,
                                      bool includeTriggers = false) const;
  // Every collider overlapping the box (centre, full size, rotation in degrees).
  std::vector<Collider*> OverlapBox(Vec2 centre, Vec2 size, float angleDegrees = 0,
                                    bool includeTriggers = true) const;

  // Box2D bodies alive, enabled or not (for tests and statistics).
  std::size_t BodyCount() const;
  std::uint64_t StepCount() const { return steps_; }

 private:
  friend class Collider;
  friend class Rigidbody2D;
  class Listener;
  class Filter;

  enum class EventKind { Begin, End, Trigger };
  struct PendingEvent {
    EventKind kind;
    Ref<Collider> a, b;
    const Collider* rawA;
    const Collider* rawB;
    int pointCount = 0;
    Vec2 point{};
    Vec2 normal{};  // from a towards b
    float separation = 0;
  };
  using Pair = std::pair<const Collider*, const Collider*>;
  static Pair Key(const Collider* a, const Collider* b) { return a < b ? Pair{a, b} : Pair{b, a}; }

  b2World& b2() { return *world_; }
  void Register(Rigidbody2D* rb);
  void Unregister(Rigidbody2D* rb);
  void Register(Collider* c);
  void Unregister(Collider* c);
  // Called by colliders and bodies after they changed Box2D outside the step.
  void AfterChange();
  void CollectContact(b2Contact* contact, EventKind kind);
  void ForgetTriggerPairs(const Collider* c);

  void SyncFromTransforms();
  void WriteBack();
  void FindTriggerEntries();
  void Dispatch();
  void Deliver(const PendingEvent& e);

  std::unique_ptr<b2World> world_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<Filter> filter_;
  PhysicsSettings settings_;
  std::vector<Rigidbody2D*> bodies_;
  std::vector<Collider*> colliders_;
  std::vector<PendingEvent> pending_;
  std::set<Pair> touching_;     // solid pairs whose begin was delivered
  std::set<Pair> overlapping_;  // trigger pairs overlapping after the last step
  bool stepping_ = false;
  bool dispatching_ = false;
  std::uint64_t steps_ = 0;
};

}  // namespace qm
