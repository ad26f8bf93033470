/*
 * Sets the canvas's choice between width and height from the screen's aspect each frame, so a
 * resized window or a turned phone is followed.
 */
#include "menu/CanvasFit.h"

#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Canvas.h"

namespace qm {

float CanvasFit::MatchFor(float referenceWidth, float referenceHeight, int screenWidth, int screenHeight) {
  // Keeps zero sizes out of both divisions.
  if (referenceWidth <= 0 || referenceHeight <= 0 || screenWidth <= 0 || screenHeight <= 0) return 0.5f;
  const float screenAspect = static_cast<float>(screenWidth) / static_cast<float>(screenHeight);
  // A 1080 by 1920 screen (0.56) against an 800 by 600 reference (1.33) gives 0; equal aspects
  // give 1.
  return screenAspect < referenceWidth / referenceHeight ? 0.0f : 1.0f;
}

void CanvasFit::Awake() {
  if (!canvas) canvas = gameObject().GetComponent<Canvas>();
  Update();
}

// Before the canvas lays out (it runs after this in the frame or draws later).
void CanvasFit::Update() {
  Canvas* c = canvas.Get();
  Renderer* r = world().GetService<Renderer>();
  if (!c || !r) return;
  c->matchWidthOrHeight = MatchFor(c->referenceResolution.x, c->referenceResolution.y, r->Width(), r->Height());
}

}  // namespace qm
