/*
 * Composes transforms along the parent chain and keeps the object tree, its active flags and the
 * component lists in step. World values are not cached: each query recurses through the parents,
 * so its cost grows with depth. SetActive and SetParent change the tree, refresh the cached flags
 * of the whole subtree, and only then notify the world with the flag's earlier value.
 */
#include "platform/engine/GameObject.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

#include "platform/engine/World.h"

namespace qm {

namespace {
// Turns about z and leaves z alone: (1, 0) by 90 degrees gives (0, 1).
Vec3 Rotate(Vec3 v, float degrees) {
  if (degrees == 0) return v;
  float r = degrees * std::numbers::pi_v<float> / 180.0f;
  float c = std::cos(r), s = std::sin(r);
  return {v.x * c - v.y * s, v.x * s + v.y * c, v.z};
}
// A zero scale cannot be inverted; 0 keeps infinities and NaN out of positions.
float SafeDiv(float a, float b) { return b == 0 ? 0 : a / b; }
}  // namespace

Vec3 Transform::TransformPoint(Vec3 local) const {
  Vec3 scaled{local.x * localScale_.x, local.y * localScale_.y, local.z * localScale_.z};
  Vec3 p = localPosition_ + Rotate(scaled, localRotation_);
  GameObject* parent = owner_.parent();
  return parent ? parent->transform.TransformPoint(p) : p;
}

// Undoes TransformPoint in reverse: the outermost parent first, then translation, rotation and
// scale.
Vec3 Transform::InverseTransformPoint(Vec3 world) const {
  GameObject* parent = owner_.parent();
  Vec3 p = parent ? parent->transform.InverseTransformPoint(world) : world;
  Vec3 r = Rotate(p - localPosition_, -localRotation_);
  return {SafeDiv(r.x, localScale_.x), SafeDiv(r.y, localScale_.y), SafeDiv(r.z, localScale_.z)};
}

Vec3 Transform::position() const {
  GameObject* parent = owner_.parent();
  return parent ? parent->transform.TransformPoint(localPosition_) : localPosition_;
}

void Transform::SetPosition(Vec3 p) {
  GameObject* parent = owner_.parent();
  localPosition_ = parent ? parent->transform.InverseTransformPoint(p) : p;
}

// Angles add up without wrapping: 350 under a parent at 20 reads 370.
float Transform::rotation() const {
  GameObject* parent = owner_.parent();
  return localRotation_ + (parent ? parent->transform.rotation() : 0.0f);
}

void Transform::SetRotation(float degrees) {
  GameObject* parent = owner_.parent();
  localRotation_ = degrees - (parent ? parent->transform.rotation() : 0.0f);
}

// A product per axis that ignores rotation, so it is only approximate for a rotated child of an
// unevenly scaled parent.
Vec3 Transform::lossyScale() const {
  GameObject* parent = owner_.parent();
  if (!parent) return localScale_;
  Vec3 p = parent->transform.lossyScale();
  return {p.x * localScale_.x, p.y * localScale_.y, p.z * localScale_.z};
}

GameObject::GameObject(World& world, std::string name_) : name(std::move(name_)), world_(world) {}

GameObject::~GameObject() = default;

void GameObject::SetActive(bool on) {
  if (activeSelf_ == on) return;
  bool was = activeInHierarchy_;
  activeSelf_ = on;
  RefreshHierarchy();
  world_.OnHierarchyChanged(this, was);
}

void GameObject::RefreshHierarchy() {
  // Reads the parent's cached flag, so parents must be refreshed before their children.
  activeInHierarchy_ = activeSelf_ && (!parent_ || parent_->activeInHierarchy_);
  for (GameObject* c : children_) c->RefreshHierarchy();
}

void GameObject::SetParent(GameObject* newParent, bool keepWorldPosition) {
  if (newParent == parent_) return;
  // Starts at newParent itself, so parenting to self is refused too; null skips the loop and makes
  // this a root.
  for (GameObject* p = newParent; p; p = p->parent_) {
    if (p == this) {
      world_.GetLog().Error("SetParent: '" + name + "' cannot become a child of its own descendant.");
      return;
    }
  }
  // Taken while the old parent is still linked, since both values depend on it.
  Vec3 wp = transform.position();
  float wr = transform.rotation();
  if (parent_) std::erase(parent_->children_, this);
  parent_ = newParent;
  if (parent_) parent_->children_.push_back(this);
  // Scale is not compensated, so lossyScale may change with the parent.
  if (keepWorldPosition) {
    transform.SetPosition(wp);
    transform.SetRotation(wr);
  }
  bool was = activeInHierarchy_;
  RefreshHierarchy();
  world_.OnHierarchyChanged(this, was);
}

GameObject* GameObject::FindChild(std::string_view path) const {
  std::string_view head = path, rest;
  if (auto slash = path.find('/'); slash != std::string_view::npos) {
    head = path.substr(0, slash);
    rest = path.substr(slash + 1);
  }
  for (GameObject* c : children_) {
    if (c->removed_ || c->name != head) continue;
    if (rest.empty()) return c;
    // Siblings may share a name: if this one lacks the rest of the path, the next match is tried.
    if (GameObject* g = c->FindChild(rest)) return g;
  }
  return nullptr;
}

Component* GameObject::Attach(std::unique_ptr<Component> c) {
  assert(!removed_ && "AddComponent on a removed object");
  Component* raw = c.get();
  // Set before Register, because the component reaches its world and transform through owner_.
  raw->owner_ = this;
  components_.push_back(std::move(c));
  world_.Register(raw);
  return raw;
}

}  // namespace qm
