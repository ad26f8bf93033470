// A world with an offscreen renderer, injected input and one canvas whose
// reference resolution equals the screen, so canvas units are pixels.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/engine/World.h"
#include "platform/input/Input.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/RectTransform.h"

namespace qm::test {

inline const Color32 kBackground{10, 20, 30, 255};

inline bool Near(Color32 a, Color32 b, int tolerance = 8) {
  auto d = [](int x, int y) { return x > y ? x - y : y - x; };
  return d(a.r, b.r) <= tolerance && d(a.g, b.g) <= tolerance && d(a.b, b.b) <= tolerance;
}

class UIFixture : public ::testing::Test {
 protected:
  void Build(int width, int height) {
    world = std::make_unique<World>(WorldConfig{"ui", 5, nullptr});
    renderer = &world->AddService(Renderer::CreateOffscreen(width, height));
    renderer->clearColor = Color::FromBytes(kBackground.r, kBackground.g, kBackground.b);
    input = &world->AddService(std::make_unique<Input>(false));
    GameObject* root = world->CreateObject("Canvas");
    canvas = root->AddComponent<Canvas>();
    canvas->referenceResolution = {static_cast<float>(width), static_cast<float>(height)};
  }
  void SetUp() override { Build(400, 300); }

  // A child of `parent` (the canvas when null) with a fixed-size rectangle
  // whose top-left corner is at `topLeft` inside the parent.
  GameObject* Element(const char* name, Vec2 topLeft, Vec2 size, GameObject* parent = nullptr) {
    GameObject* o = world->CreateObject(name, parent ? parent : &canvas->gameObject());
    RectTransform::Of(*o)->Anchor({0, 0}, topLeft, size);
    return o;
  }

  void Step() { world->Step(0.02f); }
  Image Frame() {
    Step();
    return renderer->CaptureFrame();
  }
  void Click(Vec2 at) {
    input->PointerMove(at);
    input->PointerDown(at);
    input->PointerUp(at);
    Step();
  }

  std::unique_ptr<World> world;
  Renderer* renderer = nullptr;
  Input* input = nullptr;
  Canvas* canvas = nullptr;
};

}  // namespace qm::test
