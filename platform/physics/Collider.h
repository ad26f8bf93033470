// The base of 2D colliders. A collider on an object with a Rigidbody2D is a
// fixture of that body; without one it is a static body pinned to the
// object's transform (moving the transform moves it). Switching the
// component off, or deactivating the object, takes it out of all contacts.
#pragma once

#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/physics/Bounds.h"

class b2Body;
class b2Fixture;
class b2PolygonShape;

namespace qm {

class PhysicsWorld;
class Rigidbody2D;

class Collider : public Component {
 public:
  ~Collider() override;

  bool isTrigger() const { return isTrigger_; }
  void SetTrigger(bool on);
  float friction() const { return friction_; }
  void SetFriction(float f);
  float bounciness() const { return bounciness_; }
  void SetBounciness(float b);

  // The world-space box around the collider, from the object's transform.
  virtual Bounds bounds() const = 0;

  Rigidbody2D* attachedRigidbody() const;
  const std::string& tag() const;
  // In the simulation now: switched on, object active, fixture made.
  bool isSimulated() const;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 protected:
  // The shape in the body's frame for a transform scale.
  virtual void MakeShape(b2PolygonShape& out, Vec3 lossyScale) const = 0;
  // Call after a change of size or offset.
  void RefreshShape();

 private:
  friend class PhysicsWorld;
  friend class Rigidbody2D;
  void Attach();
  void Detach(bool dispatch = true);
  // The owning body went away with this collider's fixture on it.
  void ForgetFixture() { fixture_ = nullptr; }
  void SyncFromTransform();

  PhysicsWorld* physics_ = nullptr;
  b2Fixture* fixture_ = nullptr;
  b2Body* ownBody_ = nullptr;  // the static body when there is no Rigidbody2D
  Vec3 shapeScale_{1, 1, 1};
  Vec3 lastPosition_;
  float lastRotation_ = 0;
  bool isTrigger_ = false;
  float friction_ = 0.4f;
  float bounciness_ = 0;
};

}  // namespace qm
