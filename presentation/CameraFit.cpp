#include "presentation/CameraFit.h"

#include <algorithm>

#include "platform/render/Camera.h"
#include "presentation/CameraController.h"

namespace qm {

void CameraFit::SetArea(Vec2 min, Vec2 max) {
  if (min.x > max.x || min.y > max.y) {
    world().GetLog().Error("CameraFit on '" + gameObject().name + "' was given an empty area; the camera keeps its limits.");
    return;
  }
  areaMin_ = min;
  areaMax_ = max;
  hasArea_ = true;
}

void CameraFit::LimitsFor(Vec2 halfView, Vec2& min, Vec2& max) const {
  min = sceneMin_;
  max = sceneMax_;
  if (!hasArea_) return;
  min.x = std::min(min.x, areaMin_.x + halfView.x);
  max.x = std::max(max.x, areaMax_.x - halfView.x);
  min.y = std::min(min.y, areaMin_.y + halfView.y);
  max.y = std::max(max.y, areaMax_.y - halfView.y);
}

void CameraFit::Start() {
  auto* follow = gameObject().GetComponent<CameraController>();
  if (!follow) {
    world().GetLog().Error("CameraFit on '" + gameObject().name + "' needs a CameraController on its object.");
    return;
  }
  sceneMin_ = follow->min;
  sceneMax_ = follow->max;
}

void CameraFit::Update() {
  auto* follow = gameObject().GetComponent<CameraController>();
  auto* camera = gameObject().GetComponent<Camera>();
  if (!follow || !camera || !hasArea_ || camera->pixelHeight() <= 0) return;
  const float halfHeight = camera->orthographicSize;
  const float halfWidth = halfHeight * static_cast<float>(camera->pixelWidth()) / static_cast<float>(camera->pixelHeight());
  LimitsFor({halfWidth, halfHeight}, follow->min, follow->max);
}

}  // namespace qm
