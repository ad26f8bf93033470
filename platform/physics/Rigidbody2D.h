// A 2D rigid body on a scene object. The object's colliders become its
// fixtures. Rotation is frozen unless asked for. Values set before the body
// exists (inside a Construction) are kept and applied when it is made.
#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"

class b2Body;

namespace qm {

class PhysicsWorld;

enum class BodyType { Dynamic, Kinematic, Static };

class Rigidbody2D : public Component {
 public:
  Rigidbody2D() = default;
  explicit Rigidbody2D(BodyType type) : type_(type) {}
  ~Rigidbody2D() override;

  Vec2 velocity() const;
  void SetVelocity(Vec2 v);
  float angularVelocity() const;  // degrees per second
  void SetAngularVelocity(float degreesPerSecond);

  BodyType bodyType() const { return type_; }
  void SetBodyType(BodyType type);
  bool isKinematic() const { return type_ == BodyType::Kinematic; }
  void SetKinematic(bool on) { SetBodyType(on ? BodyType::Kinematic : BodyType::Dynamic); }

  float gravityScale() const { return gravityScale_; }
  void SetGravityScale(float scale);

  float mass() const { return mass_; }
  void SetMass(float mass);

  // A continuous force for the next physics step: over that step the
  // velocity changes by force / mass × dt. Forces added before one step add
  // up; they are cleared after it. Only dynamic bodies take forces.
  void AddForce(Vec2 force);

  bool freezeRotation() const { return freezeRotation_; }
  void SetFreezeRotation(bool on);
  bool fixedRotation() const { return freezeRotation_; }
  void SetFixedRotation(bool on) { SetFreezeRotation(on); }

  // Off: the body takes no part in the simulation (no motion, no contacts).
  bool simulated() const { return simulated_; }
  void SetSimulated(bool on);

  // Where the body stands in the simulation.
  Vec2 position() const;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  b2Body* body() const { return body_; }

 private:
  friend class PhysicsWorld;
  friend class Collider;
  // Creates the body if it does not exist yet; colliders call this too.
  b2Body* EnsureBody();
  void DestroyBody();
  void UpdateEnabled();
  void ApplyMass();
  void SyncFromTransform();
  void WriteBack();

  PhysicsWorld* physics_ = nullptr;
  b2Body* body_ = nullptr;
  BodyType type_ = BodyType::Dynamic;
  Vec2 velocity_;
  float angularVelocity_ = 0;
  float gravityScale_ = 1;
  float mass_ = 1;
  bool freezeRotation_ = true;
  bool simulated_ = true;
  // The pose last written to (or read from) the transform; a difference
  // means code moved the object.
  Vec3 lastPosition_;
  float lastRotation_ = 0;
};

}  // namespace qm
