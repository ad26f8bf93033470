// What a component is told when one of its object's colliders starts or
// stops touching another solid collider. Delivered after the physics step;
// the pointers are valid for the duration of the callback only (keep a
// Ref<Collider> to hold on to one).
#pragma once

#include <string>

#include "platform/engine/Math.h"

namespace qm {

class Collider;
class GameObject;
class Rigidbody2D;

struct ContactPoint2D {
  Vec3 point;          // world coordinates, z = 0
  Vec2 normal;         // unit; points from the other collider towards this one
  float separation = 0;  // negative when the shapes overlap
};

struct Collision {
  Collider* collider = nullptr;        // the other object's collider
  Collider* otherCollider = nullptr;   // this object's collider
  GameObject* gameObject = nullptr;    // the other object
  Rigidbody2D* rigidbody = nullptr;    // the other object's body, if it has one
  std::string tag;                     // the other object's tag
  Vec2 relativeVelocity;               // the other body's velocity seen from this one

  // Box2D gives a pair of boxes up to two points at the ends of the touching
  // edge. The one point reported is the middle of that edge, so "is this
  // contact under me" tests do not hinge on which end Box2D lists first or
  // on points lying exactly on a corner. Empty when the contact ends.
  int contactCount = 0;
  ContactPoint2D contact;

  const ContactPoint2D& GetContact(int /*index*/ = 0) const { return contact; }
};

}  // namespace qm
