#include "presentation/CameraFit.h"

#include <algorithm>
#include <cmath>

#include "platform/render/Camera.h"
#include "platform/render/Renderer.h"
#include "presentation/CameraController.h"

namespace qm {

namespace {
// Insets never take more than this share of the screen's height: on a very
// short window play keeps most of it and runs under the panels' edge.
constexpr float kMostInset = 0.5f;
}  // namespace

void CameraFit::SetArea(Vec2 min, Vec2 max) {
  if (!(min.x < max.x) || !(min.y < max.y)) {
    world().GetLog().Error("CameraFit on '" + gameObject().name + "' was given an empty area; the camera keeps its limits.");
    return;
  }
  areaMin_ = min;
  areaMax_ = max;
  hasArea_ = true;
}

void CameraFit::SetInsets(float topPixels, float bottomPixels) {
  top_ = std::isfinite(topPixels) ? std::max(0.0f, topPixels) : 0;
  bottom_ = std::isfinite(bottomPixels) ? std::max(0.0f, bottomPixels) : 0;
}

CameraFit::Framing CameraFit::FrameFor(int width, int height) const {
  const float w = static_cast<float>(std::max(1, width)), h = static_cast<float>(std::max(1, height));
  float top = top_, bottom = bottom_;
  if (top + bottom > kMostInset * h) {
    const float k = kMostInset * h / (top + bottom);
    top *= k;
    bottom *= k;
  }
  const float playHeight = h - top - bottom;
  const Vec2 size = areaMax_ - areaMin_;
  const float pixelsPerUnit = std::min(w / size.x, playHeight / size.y);
  Framing f;
  f.halfHeight = h / (2 * pixelsPerUnit);
  // The area's centre goes to the play band's centre, which lies
  // (top - bottom) / 2 pixels below the screen's.
  const Vec2 mid = (areaMin_ + areaMax_) * 0.5f;
  f.centre = {mid.x, mid.y + (top - bottom) / 2 / pixelsPerUnit};
  return f;
}

void CameraFit::Update() {
  if (!hasArea_) return;
  auto* follow = gameObject().GetComponent<CameraController>();
  auto* camera = gameObject().GetComponent<Camera>();
  if (!follow || !camera) return;
  int width = camera->pixelWidth(), height = camera->pixelHeight();
  if (const Renderer* r = world().GetService<Renderer>(); r && r->Width() > 0 && r->Height() > 0) {
    width = r->Width();
    height = r->Height();
  }
  const Framing f = FrameFor(width, height);
  camera->orthographicSize = f.halfHeight;
  follow->min = follow->max = f.centre;
  // The follow step holds it there once there is a target; before one (the
  // set-up) the camera is put there, each time the framing changes only, so
  // a shake of the camera is not undone.
  if (framed_ && f.halfHeight == last_.halfHeight && f.centre == last_.centre) return;
  framed_ = true;
  last_ = f;
  const Vec3 p = transform().position();
  transform().SetPosition({f.centre.x, f.centre.y, p.z});
}

}  // namespace qm
