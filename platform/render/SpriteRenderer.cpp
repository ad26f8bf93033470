/*
 * Works out where a sprite lands on screen, then hands it to the painter. Empty, transparent,
 * zero-sized and off-screen sprites return before DrawSprite is reached.
 */
#include "platform/render/SpriteRenderer.h"

#include <cmath>

#include "platform/engine/GameObject.h"

namespace qm {

void SpriteRenderer::Draw(const RenderView& view) {
  if (sprite.Empty() || color.a <= 0) return;
  const Picture& pic = view.painter.PictureOf(sprite);
  const Transform& t = transform();
  Vec3 scale = t.lossyScale();
  float ppu = sprite.pixelsPerUnit > 0 ? sprite.pixelsPerUnit : pic.pixelsPerUnit;
  // Scale signs are dropped here and only x's sign returns, as the flip. A 64-pixel frame at 32
  // pixels per unit, scale -1 and 50 view pixels per unit is 64 / 32 * 1 * 50 = 100 wide.
  float w = static_cast<float>(pic.FrameWidth()) / ppu * std::fabs(scale.x) * view.pixelsPerUnit;
  float h = static_cast<float>(pic.height) / ppu * std::fabs(scale.y) * view.pixelsPerUnit;
  if (w <= 0 || h <= 0) return;
  // A negative scale and `flipX` together cancel out.
  bool flip = (scale.x < 0) != flipX;
  // Mirroring turns about the pivot, so a character flips in place.
  float px = flip ? 1.0f - pic.pivot.x : pic.pivot.x;
  float py = 1.0f - pic.pivot.y;
  Vec2 at = view.WorldToScreen(t.position().xy());
  RectF dst{at.x - px * w, at.y - py * h, w, h};
  float degrees = -t.rotation();
  float reach = std::max(w, h);
  if (!view.Visible(dst, degrees != 0 ? reach : 0)) return;
  view.painter.DrawSprite(sprite, dst, color, flip, degrees, {px * w, py * h});
}

}  // namespace qm
