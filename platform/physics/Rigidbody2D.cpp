/*
 * Keeps a Box2D body in step with a component and its transform. EnsureBody creates the body on
 * demand, whether the component wakes first or a collider asks for it, and UpdateEnabled decides
 * whether it takes part. Before a step SyncFromTransform pushes poses changed by code into the
 * body, and afterwards WriteBack copies the result out; lastPosition_ and lastRotation_ tell the
 * two directions apart. Settings are stored in fields too, so they can be changed before there is
 * a body.
 */
#include "platform/physics/Rigidbody2D.h"

#include <box2d/box2d.h>

#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"
#include "platform/physics/Collider.h"
#include "platform/physics/PhysicsWorld.h"

namespace qm {

namespace {
constexpr float kDegToRad = b2_pi / 180.0f;
constexpr float kRadToDeg = 180.0f / b2_pi;

b2BodyType ToBox2D(BodyType t) {
  switch (t) {
    case BodyType::Kinematic: return b2_kinematicBody;
    case BodyType::Static: return b2_staticBody;
    case BodyType::Dynamic: break;
  }
  return b2_dynamicBody;
}
}  // namespace

Rigidbody2D::~Rigidbody2D() {
  // Normally gone in OnDestroy; a body made for a collider before this
  // component woke can still be here. No game code runs from a destructor.
  if (!body_ || !physics_) return;
  // Destroying a body destroys its fixtures, so colliders must drop their pointers to them first.
  for (Collider* c : physics_->colliders_)
    if (c->fixture_ && c->fixture_->GetBody() == body_) {
      c->ForgetFixture();
      physics_->ForgetTriggerPairs(c);
    }
  physics_->b2().DestroyBody(body_);
  physics_->Unregister(this);
  body_ = nullptr;
}

b2Body* Rigidbody2D::EnsureBody() {
  if (body_) return body_;
  if (gameObject().removed()) return nullptr;
  physics_ = &PhysicsWorld::Of(world());
  Vec3 p = transform().position();
  float r = transform().rotation();
  b2BodyDef def;
  def.type = ToBox2D(type_);
  def.position.Set(p.x, p.y);
  def.angle = r * kDegToRad;
  def.linearVelocity.Set(velocity_.x, velocity_.y);
  def.angularVelocity = angularVelocity_ * kDegToRad;
  def.gravityScale = gravityScale_;
  def.fixedRotation = freezeRotation_;
  def.enabled = false;  // UpdateEnabled decides, once the component is live
  def.userData.pointer = reinterpret_cast<std::uintptr_t>(this);
  // Must be set before the loop below: Attach calls EnsureBody again, which then returns this body
  // at once and does not create a second one.
  body_ = physics_->b2().CreateBody(&def);
  lastPosition_ = p;
  lastRotation_ = r;
  physics_->Register(this);
  // Colliders that woke first stand on their own static bodies: move them over.
  for (Collider* c : gameObject().GetComponents<Collider>())
    if (c->ownBody_) {
      // Detach removes the collider's static body, and Attach then makes its fixture on the new
      // one.
      c->Detach();
      c->Attach();
    }
  ApplyMass();
  UpdateEnabled();
  return body_;
}

void Rigidbody2D::DestroyBody() {
  if (!body_) return;
  for (Collider* c : physics_->colliders_)
    if (c->fixture_ && c->fixture_->GetBody() == body_) {
      c->ForgetFixture();
      physics_->ForgetTriggerPairs(c);
    }
  // Read from the body while it still exists, so that a body created later starts with the same
  // linear velocity.
  velocity_ = velocity();
  physics_->b2().DestroyBody(body_);
  body_ = nullptr;
  physics_->Unregister(this);
  // Destroying the body queued the ends of its contacts. They are delivered here, after body_ is
  // cleared and the component is unregistered.
  physics_->AfterChange();
}

void Rigidbody2D::Awake() { EnsureBody(); }

void Rigidbody2D::OnEnable() {
  EnsureBody();
  UpdateEnabled();
}

void Rigidbody2D::OnDisable() { UpdateEnabled(); }

void Rigidbody2D::OnDestroy() {
  DestroyBody();
  // Colliders that stay on the object become static again.
  if (gameObject().removed()) return;
  for (Collider* c : gameObject().GetComponents<Collider>())
    if (c->isActiveAndEnabled() && !c->fixture_) c->Attach();
}

void Rigidbody2D::UpdateEnabled() {
  if (!body_) return;
  bool on = simulated_ && isActiveAndEnabled() && !gameObject().removed();
  if (body_->IsEnabled() == on) return;
  if (on) {
    // The object may have been moved while it was out of the simulation.
    lastPosition_ = transform().position();
    lastRotation_ = transform().rotation();
    body_->SetTransform(b2Vec2(lastPosition_.x, lastPosition_.y), lastRotation_ * kDegToRad);
  }
  // Disabling a body ends its contacts, and the call after this one delivers those exits.
  body_->SetEnabled(on);
  physics_->AfterChange();
}

void Rigidbody2D::ApplyMass() {
  if (!body_ || type_ != BodyType::Dynamic) return;
  // Box2D derives mass from density; the game sets it directly. Keep the
  // fixtures' centre and scale their inertia to the chosen mass.
  body_->ResetMassData();
  // Box2D gives inertia about the body's origin, so the share due to the centre's offset is taken
  // off, the rest scaled, and the share added back for the new mass. With mass 2, centre (1, 0)
  // and inertia 2.5, the rest is 0.5; a chosen mass of 4 makes it 1, and the result is 1 + 4 = 5.
  b2MassData md;
  body_->GetMassData(&md);
  float cc = b2Dot(md.center, md.center);
  float centroidI = md.mass > 0 ? (md.I - md.mass * cc) * (mass_ / md.mass) : 0;
  md.I = centroidI + mass_ * cc;
  md.mass = mass_;
  body_->SetMassData(&md);
}

void Rigidbody2D::SyncFromTransform() {
  if (!body_ || !body_->IsEnabled()) return;
  Vec3 p = transform().position();
  float r = transform().rotation();
  // WriteBack stores the pose it wrote, so a difference here means that code moved the object, not
  // the simulation.
  if (p == lastPosition_ && r == lastRotation_) return;
  body_->SetTransform(b2Vec2(p.x, p.y), r * kDegToRad);
  lastPosition_ = p;
  lastRotation_ = r;
}

void Rigidbody2D::WriteBack() {
  if (!body_ || !body_->IsEnabled() || type_ == BodyType::Static) return;
  b2Vec2 bp = body_->GetPosition();
  // Box2D has no depth, so the transform's own z is kept.
  float z = transform().position().z;
  transform().SetPosition({bp.x, bp.y, z});
  if (!freezeRotation_) transform().SetRotation(body_->GetAngle() * kRadToDeg);
  // Read back from the transform, not from the body, so that rounding in the conversion to degrees
  // is not taken for a move by code.
  lastPosition_ = transform().position();
  lastRotation_ = transform().rotation();
}

// ---------------------------------------------------------------- values

Vec2 Rigidbody2D::velocity() const {
  // While a body exists it holds the current value; the field is just what was last set or saved.
  if (!body_) return velocity_;
  b2Vec2 v = body_->GetLinearVelocity();
  return {v.x, v.y};
}

void Rigidbody2D::SetVelocity(Vec2 v) {
  velocity_ = v;
  if (body_) body_->SetLinearVelocity(b2Vec2(v.x, v.y));
}

float Rigidbody2D::angularVelocity() const {
  return body_ ? body_->GetAngularVelocity() * kRadToDeg : angularVelocity_;
}

void Rigidbody2D::SetAngularVelocity(float degreesPerSecond) {
  angularVelocity_ = degreesPerSecond;
  if (body_) body_->SetAngularVelocity(degreesPerSecond * kDegToRad);
}

void Rigidbody2D::SetBodyType(BodyType type) {
  if (type == type_) return;
  type_ = type;
  if (!body_) return;
  body_->SetType(ToBox2D(type));
  // Changing the type makes Box2D recompute the mass from density, so the chosen mass is applied
  // again.
  ApplyMass();
  physics_->AfterChange();  // a type change ends the body's contacts
}

void Rigidbody2D::SetGravityScale(float scale) {
  gravityScale_ = scale;
  if (body_) body_->SetGravityScale(scale);
}

void Rigidbody2D::SetMass(float mass) {
  // The negated form refuses NaN as well as zero and negative values.
  if (!(mass > 0)) {
    world().GetLog().Error("Rigidbody2D on '" + gameObject().name + "': the mass must be positive.");
    return;
  }
  mass_ = mass;
  ApplyMass();
}

void Rigidbody2D::AddForce(Vec2 force) {
  // The force acts during the next step. Without a body it is dropped, not stored, and Box2D
  // ignores it on bodies that are not dynamic.
  if (body_) body_->ApplyForceToCenter(b2Vec2(force.x, force.y), true);
}

void Rigidbody2D::SetFreezeRotation(bool on) {
  freezeRotation_ = on;
  if (!body_) return;
  body_->SetFixedRotation(on);
  // Box2D resets the mass data when this flag changes, so the chosen mass has to be restored.
  ApplyMass();
}

void Rigidbody2D::SetSimulated(bool on) {
  simulated_ = on;
  UpdateEnabled();
}

Vec2 Rigidbody2D::position() const {
  // Once there is a body its own position is returned, which can differ from a transform that code
  // has just moved until the next step syncs them.
  if (!body_) return transform().position().xy();
  b2Vec2 p = body_->GetPosition();
  return {p.x, p.y};
}

}  // namespace qm
