/*
 * Converts between world units and screen pixels around the camera's position, and keeps the
 * world's CameraList in step as cameras are enabled and disabled. Main reads the front of that
 * list.
 */
#include "platform/render/Camera.h"

#include <algorithm>

#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"
#include "platform/render/CameraList.h"

namespace qm {

Camera* Camera::Main() {
  World* w = World::Current();
  if (!w) return nullptr;
  CameraList* list = w->GetService<CameraList>();
  return list ? list->Main() : nullptr;
}

float Camera::PixelsPerUnit(int screenHeight) const {
  // At height 720 and size 5 this gives 720 / 10 = 72 pixels per unit; the floor on the size
  // prevents division by zero.
  return static_cast<float>(screenHeight) / (2.0f * std::max(orthographicSize, 1e-4f));
}

Vec2 Camera::WorldToScreenPoint(Vec3 p) const {
  Vec3 c = transform().position();
  float ppu = PixelsPerUnit(pixelHeight_);
  // World y points up and screen y down, hence the subtraction: at 72 pixels per unit and height
  // 720, a point one unit above the centre lands at 360 - 72 = 288.
  return {(p.x - c.x) * ppu + pixelWidth_ * 0.5f, pixelHeight_ * 0.5f - (p.y - c.y) * ppu};
}

Vec3 Camera::ScreenToWorldPoint(Vec2 s) const {
  Vec3 c = transform().position();
  float ppu = PixelsPerUnit(pixelHeight_);
  return {c.x + (s.x - pixelWidth_ * 0.5f) / ppu, c.y + (pixelHeight_ * 0.5f - s.y) / ppu, 0};
}

void Camera::OnEnable() {
  World& w = world();
  CameraList* list = w.GetService<CameraList>();
  if (!list) list = &w.AddService(std::make_unique<CameraList>());
  list->cameras.push_back(this);
}

void Camera::OnDisable() {
  if (CameraList* list = world().GetService<CameraList>()) std::erase(list->cameras, this);
}

}  // namespace qm
