// A world drawing into an offscreen target, with a camera whose view maps
// one world unit to `kPixelsPerUnit` pixels, and helpers to read pixels.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/engine/World.h"
#include "platform/render/Camera.h"
#include "platform/render/Picture.h"
#include "platform/render/Renderer.h"
#include "platform/render/SpriteRenderer.h"

namespace qm::test {

inline constexpr int kWidth = 200;
inline constexpr int kHeight = 100;
inline constexpr float kPixelsPerUnit = 10;  // camera size 5 over 100 pixels
inline const Color32 kBackground{10, 20, 30, 255};

inline bool Near(Color32 a, Color32 b, int tolerance = 8) {
  auto d = [](int x, int y) { return x > y ? x - y : y - x; };
  return d(a.r, b.r) <= tolerance && d(a.g, b.g) <= tolerance && d(a.b, b.b) <= tolerance;
}

inline ::testing::AssertionResult PixelIs(const Image& img, int x, int y, Color32 want) {
  Color32 got = img.At(x, y);
  if (Near(got, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(got.r) << "," << int(got.g) << ","
                                       << int(got.b) << ", expected " << int(want.r) << "," << int(want.g) << ","
                                       << int(want.b);
}

// A 16x16 picture at 16 pixels per unit is one world unit: 10x10 screen pixels.
inline Picture SplitPicture(Color left, Color right) {
  Picture p = Picture::Solid(16, 16, left);
  for (int y = 0; y < 16; ++y)
    for (int x = 8; x < 16; ++x) p.At(x, y) = right.ToBytes();
  return p;
}

class RenderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    world = std::make_unique<World>(WorldConfig{"render", 7, nullptr});
    renderer = &world->AddService(Renderer::CreateOffscreen(kWidth, kHeight));
    GameObject* cam = world->CreateObject("Camera");
    camera = cam->AddComponent<Camera>();
    camera->backgroundColor = Color::FromBytes(kBackground.r, kBackground.g, kBackground.b);
  }

  SpriteRenderer* AddSprite(Sprite sprite, Vec3 position, Color tint = Color::White()) {
    GameObject* o = world->CreateObject("Sprite");
    o->transform.SetPosition(position);
    return o->AddComponent<SpriteRenderer>(std::move(sprite), tint);
  }

  Image Frame(float dt = 0.02f) {
    world->Step(dt);
    return renderer->CaptureFrame();
  }

  // World (x, y) to the pixel under it.
  static int Px(float wx) { return static_cast<int>(kWidth / 2 + wx * kPixelsPerUnit); }
  static int Py(float wy) { return static_cast<int>(kHeight / 2 - wy * kPixelsPerUnit); }

  std::unique_ptr<World> world;
  Renderer* renderer = nullptr;
  Camera* camera = nullptr;
};

}  // namespace qm::test
