// Something the renderer draws over the world in screen space: the
// interface's canvases. Layers draw after every world sprite, by order.
#pragma once

namespace qm {

class Painter;

class RenderLayer {
 public:
  virtual ~RenderLayer() = default;
  virtual int LayerOrder() const { return 0; }
  // `pixelsPerPoint` converts window points (pointer positions) to pixels.
  virtual void DrawLayer(Painter& painter, int width, int height) = 0;
};

}  // namespace qm
