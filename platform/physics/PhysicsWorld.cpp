/*
 * Runs one Box2D world and turns what it finds into component callbacks. A fixed step pulls
 * changed transforms in, steps, writes poses back, looks for new trigger overlaps and then
 * dispatches. Contacts and trigger entries meet in one queue, pending_, which Dispatch drains
 * through Deliver; changes made outside a step reach the same queue and are dispatched through
 * AfterChange. Because callbacks may destroy the objects involved, queued events hold Refs and
 * liveness is tested again at delivery.
 */
#include "platform/physics/PhysicsWorld.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>

#include "platform/engine/GameObject.h"
#include "platform/physics/Collider.h"
#include "platform/physics/Collision.h"
#include "platform/physics/Rigidbody2D.h"

namespace qm {

namespace {
// Bounds callbacks that keep causing new events, such as two objects switching each other on and
// off. Events left after the last round stay queued for the next dispatch.
constexpr int kMaxDispatchRounds = 64;

Collider* ColliderOf(b2Fixture* f) {
  return reinterpret_cast<Collider*>(f->GetUserData().pointer);
}

Vec2 VelocityOf(const Collider* c) {
  const Rigidbody2D* rb = c->attachedRigidbody();
  return rb ? rb->velocity() : Vec2{};
}

// Live enough to take part in a new contact.
bool Live(const Collider* c) { return c && c->isSimulated() && !c->gameObject().removed(); }

template <class Fn>
void SendToObject(GameObject& obj, Fn fn) {
  // Callbacks may add components or destroy the object: walk a snapshot
  // and stop once the object is on its way out.
  std::vector<Ref<Component>> list;
  for (Component* c : obj.GetComponents<Component>()) list.emplace_back(c);
  Ref<GameObject> alive(&obj);
  for (auto& ref : list) {
    if (!alive || alive->removed()) return;
    // A callback earlier in the list may have destroyed this component, so a null Ref is skipped.
    if (Component* c = ref.Get()) fn(*c);
  }
}
}  // namespace

// Box2D's callbacks: collect only, game code runs after the step.
class PhysicsWorld::Listener : public b2ContactListener {
 public:
  explicit Listener(PhysicsWorld& p) : p_(p) {}
  void BeginContact(b2Contact* contact) override { p_.CollectContact(contact, EventKind::Begin); }
  void EndContact(b2Contact* contact) override { p_.CollectContact(contact, EventKind::End); }

 private:
  PhysicsWorld& p_;
};

// Trigger overlaps are found by queries; Box2D need not track sensor contacts.
class PhysicsWorld::Filter : public b2ContactFilter {
 public:
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override {
    if (a->IsSensor() || b->IsSensor()) return false;
    return b2ContactFilter::ShouldCollide(a, b);
  }
};

PhysicsWorld::PhysicsWorld(PhysicsSettings settings)
    : world_(std::make_unique<b2World>(b2Vec2(settings.gravity.x, settings.gravity.y))),
      listener_(std::make_unique<Listener>(*this)),
      filter_(std::make_unique<Filter>()),
      settings_(settings) {
  world_->SetContactListener(listener_.get());
  world_->SetContactFilter(filter_.get());
  // Sleeping bodies would miss transforms moved by code; the arena is small.
  world_->SetAllowSleeping(false);
}

PhysicsWorld::~PhysicsWorld() {
  // Components normally leave first (the world removes its objects before
  // its services); anything left loses its Box2D pointers with the world.
  for (Rigidbody2D* rb : bodies_) {
    // With these pointers cleared, the destructors of the component and of the colliders below
    // return early and do not touch a world that is gone.
    rb->body_ = nullptr;
    rb->physics_ = nullptr;
  }
  for (Collider* c : colliders_) {
    c->fixture_ = nullptr;
    c->ownBody_ = nullptr;
    c->physics_ = nullptr;
  }
  // Members are destroyed in reverse order of declaration, so listener_ goes before world_; this
  // leaves the world no pointer to it.
  world_->SetContactListener(nullptr);
}

PhysicsWorld& PhysicsWorld::Of(World& w) {
  if (PhysicsWorld* p = w.GetService<PhysicsWorld>()) return *p;
  return w.AddService(std::make_unique<PhysicsWorld>());
}

Vec2 PhysicsWorld::gravity() const {
  b2Vec2 g = world_->GetGravity();
  return {g.x, g.y};
}

void PhysicsWorld::SetGravity(Vec2 g) {
  settings_.gravity = g;
  world_->SetGravity(b2Vec2(g.x, g.y));
}

std::size_t PhysicsWorld::BodyCount() const { return static_cast<std::size_t>(world_->GetBodyCount()); }

void PhysicsWorld::Register(Rigidbody2D* rb) {
  if (std::find(bodies_.begin(), bodies_.end(), rb) == bodies_.end()) bodies_.push_back(rb);
}
void PhysicsWorld::Unregister(Rigidbody2D* rb) { std::erase(bodies_, rb); }
void PhysicsWorld::Register(Collider* c) {
  // Attach registers again after a Detach that did not unregister, so duplicates are filtered. The
  // collider keeps its first place in the list, which sets the order in which trigger entries are
  // announced.
  if (std::find(colliders_.begin(), colliders_.end(), c) == colliders_.end()) colliders_.push_back(c);
}
void PhysicsWorld::Unregister(Collider* c) { std::erase(colliders_, c); }

// ---------------------------------------------------------------- step

void PhysicsWorld::FixedStep(World&, float dt) {
  // While this is set, AfterChange does not dispatch, so no callback runs between the stages of
  // the step.
  stepping_ = true;
  SyncFromTransforms();
  world_->Step(dt, settings_.velocityIterations, settings_.positionIterations);
  ++steps_;
  // Comes before Dispatch so that callbacks read transforms that already show this step's motion.
  WriteBack();
  FindTriggerEntries();
  stepping_ = false;
  Dispatch();
}

void PhysicsWorld::SyncFromTransforms() {
  for (Rigidbody2D* rb : bodies_) rb->SyncFromTransform();
  for (Collider* c : colliders_) c->SyncFromTransform();
}

void PhysicsWorld::WriteBack() {
  for (Rigidbody2D* rb : bodies_) rb->WriteBack();
}

void PhysicsWorld::AfterChange() {
  if (!stepping_) Dispatch();
}

// Called by Box2D while it steps, and also while a fixture or body is being destroyed or disabled.
// The world must not be changed at that point, so the event is merely queued.
void PhysicsWorld::CollectContact(b2Contact* contact, EventKind kind) {
  b2Fixture* fa = contact->GetFixtureA();
  b2Fixture* fb = contact->GetFixtureB();
  Collider* a = ColliderOf(fa);
  Collider* b = ColliderOf(fb);
  if (!a || !b) return;
  PendingEvent e{kind, Ref<Collider>(a), Ref<Collider>(b), a, b};
  if (kind == EventKind::Begin && contact->GetManifold()->pointCount > 0) {
    b2WorldManifold wm;
    contact->GetWorldManifold(&wm);
    int n = contact->GetManifold()->pointCount;
    // Averages the contact points and keeps the deepest separation. Points (0, 1) and (2, 1) with
    // separations -0.01 and -0.02 give the point (1, 1) and -0.02.
    b2Vec2 mid(0, 0);
    float sep = wm.separations[0];
    for (int i = 0; i < n; ++i) {
      mid += wm.points[i];
      sep = std::min(sep, wm.separations[i]);
    }
    mid *= 1.0f / static_cast<float>(n);
    e.pointCount = 1;
    e.point = {mid.x, mid.y};
    // Box2D's normal points from fixture A to fixture B; Deliver flips it for the component on A's
    // side.
    e.normal = {wm.normal.x, wm.normal.y};
    e.separation = sep;
  }
  pending_.push_back(std::move(e));
}

void PhysicsWorld::FindTriggerEntries() {
  // Entries are announced in discovery order (triggers in the order they
  // joined, then Box2D's tree order), never in pointer order, so that two
  // runs of the same match agree.
  std::set<Pair> now;
  // The set tells whether a pair is known but sorts by address; this list keeps the order of
  // discovery.
  std::vector<std::pair<Collider*, Collider*>> found;
  for (Collider* t : colliders_) {
    // Colliders that are switched off stay registered without a fixture, so they are passed over
    // here.
    if (!t->isTrigger_ || !t->fixture_) continue;
    b2Fixture* tf = t->fixture_;
    b2Body* tb = tf->GetBody();
    // A disabled body has no broad-phase boxes, and asking its fixture for one below would be
    // invalid.
    if (!tb->IsEnabled()) continue;
    struct Query : b2QueryCallback {
      b2Fixture* tf;
      b2Body* tb;
      Collider* t;
      std::set<Pair>* now;
      std::vector<std::pair<Collider*, Collider*>>* found;
      bool ReportFixture(b2Fixture* f) override {
        b2Body* ob = f->GetBody();
        // Skips the trigger itself and its neighbours on the same body. Returning true tells Box2D
        // to go on with the query.
        if (ob == tb) return true;
        if (ob->GetType() == b2_staticBody && tb->GetType() == b2_staticBody) return true;
        Collider* o = ColliderOf(f);
        if (!o) return true;
        // The query matches enlarged broad-phase boxes, so near misses turn up as well; the exact
        // shapes decide.
        if (!b2TestOverlap(tf->GetShape(), 0, f->GetShape(), 0, tb->GetTransform(), ob->GetTransform()))
          return true;
        // Two overlapping triggers find each other, once as (A, B) and once as (B, A). Key orders
        // both the same way, so one event results.
        if (now->insert(Key(t, o)).second) found->emplace_back(t, o);
        return true;
      }
    } q;
    q.tf = tf;
    q.tb = tb;
    q.t = t;
    q.now = &now;
    q.found = &found;
    world_->QueryAABB(&q, tf->GetAABB(0));
  }
  for (auto [a, b] : found) {
    // A pair that already overlapped after the previous step is not announced again.
    if (overlapping_.count(Key(a, b))) continue;
    pending_.push_back(PendingEvent{EventKind::Trigger, Ref<Collider>(a), Ref<Collider>(b), a, b});
  }
  // Replacing the whole set drops pairs that have separated, so coming back later counts as a new
  // entry. The separation itself is not reported.
  overlapping_.swap(now);
}

void PhysicsWorld::ForgetTriggerPairs(const Collider* c) {
  std::erase_if(overlapping_, [c](const Pair& p) { return p.first == c || p.second == c; });
}

// ---------------------------------------------------------------- dispatch

void PhysicsWorld::Dispatch() {
  if (dispatching_) return;  // the running dispatch picks new events up
  dispatching_ = true;
  for (int round = 0; round < kMaxDispatchRounds && !pending_.empty(); ++round) {
    std::vector<PendingEvent> list;
    // Callbacks can queue further events. Taking the list out first keeps the loop below from
    // walking a vector that grows, and the new events wait for the next round.
    list.swap(pending_);
    for (const PendingEvent& e : list) Deliver(e);
  }
  dispatching_ = false;
}

namespace {
Collision MakeCollision(Collider& self, Collider& other, int pointCount, Vec2 point, Vec2 normalTowardsSelf,
                        float separation) {
  Collision c;
  c.collider = &other;
  c.otherCollider = &self;
  c.gameObject = &other.gameObject();
  // Looked up at delivery time, so a body added or removed since the contact was queued is taken
  // into account.
  c.rigidbody = other.attachedRigidbody();
  c.tag = other.gameObject().tag;
  c.relativeVelocity = VelocityOf(&other) - VelocityOf(&self);
  c.contactCount = pointCount;
  if (pointCount > 0) c.contact = ContactPoint2D{Vec3(point), normalTowardsSelf, separation};
  return c;
}
}  // namespace

void PhysicsWorld::Deliver(const PendingEvent& e) {
  // The raw addresses serve as identity alone and are not dereferenced here; they still name the
  // pair when a Ref has become null.
  const Pair key = Key(e.rawA, e.rawB);
  Collider* a = e.a.Get();
  Collider* b = e.b.Get();
  switch (e.kind) {
    case EventKind::Begin: {
      // A begin dropped here never enters touching_, so its later end is dropped too and no
      // component gets an exit without an enter.
      if (!Live(a) || !Live(b)) return;
      if (!touching_.insert(key).second) return;
      Ref<Collider> ra(a), rb(b);
      // The normal must point towards the receiver. If a stands on b, the stored normal is (0,
      // -1): a is given (0, 1) and b is given (0, -1).
      Collision forA = MakeCollision(*a, *b, e.pointCount, e.point, -e.normal, e.separation);
      Collision forB = MakeCollision(*b, *a, e.pointCount, e.point, e.normal, e.separation);
      SendToObject(a->gameObject(), [&](Component& c) { c.OnCollisionEnter(forA); });
      // The callbacks on a's object may have destroyed either collider, and forB holds plain
      // pointers to a, so both Refs are tested first.
      if (rb && ra) SendToObject(rb->gameObject(), [&](Component& c) { c.OnCollisionEnter(forB); });
      return;
    }
    case EventKind::End: {
      // Only ends whose begin was delivered; exits go to whoever is still here.
      if (touching_.erase(key) == 0) return;
      // The pair has been erased by now, so a vanished collider leaves no stale entry even though
      // nobody is told.
      if (!a || !b) return;
      Ref<Collider> ra(a), rb(b);
      Collision forA = MakeCollision(*a, *b, 0, {}, {}, 0);
      Collision forB = MakeCollision(*b, *a, 0, {}, {}, 0);
      if (!a->gameObject().removed())
        SendToObject(a->gameObject(), [&](Component& c) { c.OnCollisionExit(forA); });
      if (rb && ra && !b->gameObject().removed())
        SendToObject(b->gameObject(), [&](Component& c) { c.OnCollisionExit(forB); });
      return;
    }
    case EventKind::Trigger: {
      if (!Live(a) || !Live(b)) return;
      Ref<Collider> ra(a), rb(b);
      SendToObject(a->gameObject(), [&](Component& c) {
        // Read again for each component, since the one before it may have destroyed the other
        // collider.
        if (Collider* other = rb.Get()) c.OnTriggerEnter(*other);
      });
      // The first side may have used up the second, as when a pickup is collected; b is told only
      // if it is still in the simulation.
      if (!ra || !rb || !Live(b)) return;
      SendToObject(b->gameObject(), [&](Component& c) {
        if (Collider* other = ra.Get()) c.OnTriggerEnter(*other);
      });
      return;
    }
  }
}

// ---------------------------------------------------------------- queries

std::optional<RaycastHit2D> PhysicsWorld::Raycast(Vec2 origin, Vec2 direction, float distance,
                                                  bool includeTriggers) const {
  Vec2 dir = direction.Normalized();
  // The negated comparison also refuses a NaN distance.
  if (dir.SqrMagnitude() == 0 || !(distance > 0)) return std::nullopt;
  struct Cast : b2RayCastCallback {
    bool triggers;
    std::optional<RaycastHit2D> hit;
    float ReportFixture(b2Fixture* f, const b2Vec2& p, const b2Vec2& n, float fraction) override {
      if (f->IsSensor() && !triggers) return -1;  // ignore and go on
      // The distance field holds Box2D's fraction of the ray for now. Line by line the nearer hit
      // replaces the farther one.
      hit = RaycastHit2D{ColliderOf(f), Vec3(p.x, p.y, 0), Vec2(n.x, n.y), fraction};
      return fraction;  // clip the ray: only nearer hits follow
    }
  } cast;
  cast.triggers = includeTriggers;
  b2Vec2 p1(origin.x, origin.y);
  b2Vec2 p2(origin.x + dir.x * distance, origin.y + dir.y * distance);
  world_->RayCast(&cast, p1, p2);
  // Turns the fraction into world units: 0.25 along a ray of length 10 becomes 2.5.
  if (cast.hit) cast.hit->distance *= distance;
  return cast.hit;
}

std::vector<Collider*> PhysicsWorld::OverlapBox(Vec2 centre, Vec2 size, float angleDegrees,
                                                bool includeTriggers) const {
  std::vector<Collider*> out;
  // An empty, negative or NaN size overlaps nothing.
  if (!(size.x > 0) || !(size.y > 0)) return out;
  b2PolygonShape box;
  box.SetAsBox(size.x * 0.5f, size.y * 0.5f);
  // The box is built around the origin, and this transform puts it in the world for both the
  // coarse query and the exact test.
  b2Transform xf(b2Vec2(centre.x, centre.y), b2Rot(angleDegrees * b2_pi / 180.0f));
  b2AABB aabb;
  box.ComputeAABB(&aabb, xf, 0);
  struct Query : b2QueryCallback {
    const b2PolygonShape* box;
    const b2Transform* xf;
    bool triggers;
    std::vector<Collider*>* out;
    bool ReportFixture(b2Fixture* f) override {
      if (f->IsSensor() && !triggers) return true;
      // The coarse query can report fixtures that merely come close, so the shapes are tested. An
      // object with several overlapping colliders appears once for each.
      if (b2TestOverlap(box, 0, f->GetShape(), 0, *xf, f->GetBody()->GetTransform()))
        if (Collider* c = ColliderOf(f)) out->push_back(c);
      return true;
    }
  } q;
  q.box = &box;
  q.xf = &xf;
  q.triggers = includeTriggers;
  q.out = &out;
  world_->QueryAABB(&q, aabb);
  return out;
}

}  // namespace qm
