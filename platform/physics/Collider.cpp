/*
 * Ties a component to one Box2D fixture, either on the Rigidbody2D's body or on a static body of
 * its own. Attach and Detach make and remove that fixture as the component is switched on and off,
 * while SyncFromTransform carries later moves and scale changes of the transform into Box2D before
 * a step. A null fixture_ means there is nothing in the simulation to update, and the setters then
 * just store their values for the next Attach.
 */
#include "platform/physics/Collider.h"

#include <box2d/box2d.h>

#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/physics/Rigidbody2D.h"

namespace qm {

namespace {
constexpr float kDegToRad = b2_pi / 180.0f;
}

Collider::~Collider() {
  // Normally detached in OnDisable; never call game code from here.
  Detach(/*dispatch=*/false);
  if (physics_) physics_->Unregister(this);
}

Rigidbody2D* Collider::attachedRigidbody() const { return gameObject().GetComponent<Rigidbody2D>(); }

const std::string& Collider::tag() const { return gameObject().tag; }

bool Collider::isSimulated() const {
  return fixture_ && fixture_->GetBody()->IsEnabled() && isActiveAndEnabled();
}

void Collider::OnEnable() { Attach(); }
void Collider::OnDisable() { Detach(); }

void Collider::OnDestroy() {
  Detach();
  if (physics_) physics_->Unregister(this);
  physics_ = nullptr;
}

void Collider::Attach() {
  if (fixture_ || gameObject().removed()) return;
  physics_ = &PhysicsWorld::Of(world());
  physics_->Register(this);
  Rigidbody2D* rb = attachedRigidbody();
  b2Body* body = rb ? rb->EnsureBody() : nullptr;
  if (fixture_) return;  // the new body took this collider over already
  if (!body) {
    // The pose is remembered so that SyncFromTransform moves the static body after a real change
    // and not on every step.
    lastPosition_ = transform().position();
    lastRotation_ = transform().rotation();
    b2BodyDef def;
    def.type = b2_staticBody;
    def.position.Set(lastPosition_.x, lastPosition_.y);
    def.angle = lastRotation_ * kDegToRad;
    // Zero marks a body without a Rigidbody2D; a Rigidbody2D stores its own address here.
    def.userData.pointer = 0;
    ownBody_ = physics_->b2().CreateBody(&def);
    body = ownBody_;
  }
  shapeScale_ = transform().lossyScale();
  b2PolygonShape shape;
  MakeShape(shape, shapeScale_);
  b2FixtureDef fd;
  fd.shape = &shape;
  fd.density = 1;
  fd.friction = friction_;
  fd.restitution = bounciness_;
  fd.isSensor = isTrigger_;
  // The way back from Box2D to this collider, read by ColliderOf in the physics world.
  fd.userData.pointer = reinterpret_cast<std::uintptr_t>(this);
  fixture_ = body->CreateFixture(&fd);
  // Adding a fixture makes Box2D recompute the mass from density, so the chosen mass is put back.
  if (rb && body == rb->body_) rb->ApplyMass();
}

void Collider::Detach(bool dispatch) {
  if (!physics_) return;
  // Forgetting the pairs lets an overlap count as a new entry if the collider is attached again.
  physics_->ForgetTriggerPairs(this);
  if (fixture_) {
    b2Body* body = fixture_->GetBody();
    body->DestroyFixture(fixture_);  // ends its contacts
    fixture_ = nullptr;
    if (body != ownBody_)
      if (auto* rb = reinterpret_cast<Rigidbody2D*>(body->GetUserData().pointer)) rb->ApplyMass();
  }
  if (ownBody_) {
    physics_->b2().DestroyBody(ownBody_);
    ownBody_ = nullptr;
  }
  // Runs last, with the fixture and own body already cleared, so exit callbacks see a collider
  // that has left.
  if (dispatch) physics_->AfterChange();
}

void Collider::RefreshShape() {
  if (!fixture_) return;
  shapeScale_ = transform().lossyScale();
  // Reshaped in place: the fixture keeps its contacts, so a character that
  // turns round (x scale -1) does not leave and re-touch the ground.
  MakeShape(*static_cast<b2PolygonShape*>(fixture_->GetShape()), shapeScale_);
  b2Body* body = fixture_->GetBody();
  body->SetTransform(body->GetPosition(), body->GetAngle());  // refreshes the broad-phase box
  if (body != ownBody_)
    if (auto* rb = reinterpret_cast<Rigidbody2D*>(body->GetUserData().pointer)) rb->ApplyMass();
}

void Collider::SyncFromTransform() {
  if (!fixture_) return;
  // Scale is checked for colliders on a Rigidbody2D as well; their position and rotation are left
  // to that body.
  if (!(transform().lossyScale() == shapeScale_)) RefreshShape();
  if (!ownBody_) return;
  Vec3 p = transform().position();
  float r = transform().rotation();
  if (p == lastPosition_ && r == lastRotation_) return;
  ownBody_->SetTransform(b2Vec2(p.x, p.y), r * kDegToRad);
  lastPosition_ = p;
  lastRotation_ = r;
}

void Collider::SetTrigger(bool on) {
  if (on == isTrigger_) return;
  isTrigger_ = on;
  if (!fixture_) return;
  // Attaching anew ends the solid contacts or forgets the trigger pairs of the old role. Detach
  // can run game code, so the active state is read after it.
  Detach();
  if (isActiveAndEnabled()) Attach();
}

void Collider::SetFriction(float f) {
  // Box2D mixes friction when a contact is created, so contacts that already exist keep their old
  // value.
  friction_ = f;
  if (fixture_) fixture_->SetFriction(f);
}

void Collider::SetBounciness(float b) {
  bounciness_ = b;
  if (fixture_) fixture_->SetRestitution(b);
}

}  // namespace qm
