// Draws a sprite at its object's transform: size from the picture's pixels
// per unit times the scale, rotation from the transform, a horizontal flip
// from a negative x scale (or `flipX`), tinted by `color`.
#pragma once

#include "platform/render/Color.h"
#include "platform/render/Sprite.h"
#include "platform/render/WorldDrawable.h"

namespace qm {

class SpriteRenderer : public WorldDrawable {
 public:
  SpriteRenderer() = default;
  explicit SpriteRenderer(Sprite s, Color tint = Color::White(), int order = 0) : sprite(std::move(s)), color(tint) {
    sortingOrder = order;
  }

  Sprite sprite;
  Color color = Color::White();
  bool flipX = false;  // mirrors in addition to a negative x scale

  void Draw(const RenderView& view) override;
};

}  // namespace qm
