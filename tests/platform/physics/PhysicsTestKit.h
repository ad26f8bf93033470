// Small helpers shared by the physics tests: a world with physics, boxes
// made in one line, and a component that writes down every contact it hears.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/World.h"
#include "platform/physics/BoxCollider2D.h"
#include "platform/physics/Collision.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/physics/Rigidbody2D.h"

namespace qm::physics_test {

struct ContactLog : Component {
  struct Entry {
    std::string kind;  // "enter", "exit", "trigger"
    std::string other;
    std::string tag;
    const Collider* collider = nullptr;
    int contactCount = 0;
    Vec3 point;
    Vec2 normal;
  };
  std::vector<Entry> entries;

  void OnCollisionEnter(const Collision& c) override {
    entries.push_back({"enter", c.gameObject->name, c.tag, c.collider, c.contactCount, c.GetContact(0).point,
                       c.GetContact(0).normal});
  }
  void OnCollisionExit(const Collision& c) override {
    entries.push_back({"exit", c.gameObject->name, c.tag, c.collider, c.contactCount, {}, {}});
  }
  void OnTriggerEnter(Collider& other) override {
    entries.push_back({"trigger", other.gameObject().name, other.tag(), &other, 0, {}, {}});
  }
  int Count(const std::string& kind) const {
    int n = 0;
    for (auto& e : entries) n += e.kind == kind;
    return n;
  }
  const Entry* First(const std::string& kind) const {
    for (auto& e : entries)
      if (e.kind == kind) return &e;
    return nullptr;
  }
};

struct PhysicsTest : ::testing::Test {
  World world;
  PhysicsWorld& physics = world.AddService(std::make_unique<PhysicsWorld>());

  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) world.Step(World::kFixedDeltaTime);
  }
  // Steps until `done` holds, at most `limit` frames; returns whether it held.
  template <class Fn>
  bool StepUntil(Fn done, int limit = 500) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }

  // A box with a contact log; no body type means a collider without a
  // Rigidbody2D (a static body).
  GameObject* Box(const std::string& name, Vec3 pos, Vec2 size, std::optional<BodyType> body,
                  bool trigger = false, const std::string& tag = "") {
    World::Construction build(world);
    GameObject* o = world.CreateObject(name);
    o->tag = tag;
    o->transform.SetPosition(pos);
    if (body) o->AddComponent<Rigidbody2D>(*body);
    o->AddComponent<BoxCollider2D>(size)->SetTrigger(trigger);
    o->AddComponent<ContactLog>();
    return o;
  }
  static ContactLog& Log(GameObject* o) { return *o->GetComponent<ContactLog>(); }
  static Rigidbody2D& Body(GameObject* o) { return *o->GetComponent<Rigidbody2D>(); }
  static BoxCollider2D& Col(GameObject* o) { return *o->GetComponent<BoxCollider2D>(); }
};

}  // namespace qm::physics_test
