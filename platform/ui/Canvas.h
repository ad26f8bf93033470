// A screen-space interface root. Its children (objects with RectTransforms
// and UI components) are laid out in canvas units and scaled to the screen:
// the scale blends width and height ratios to the reference resolution
// (matchWidthOrHeight 0: fit the width, 1: fit the height, 0.5: halfway in
// log space), so one layout serves phone and desktop shapes, portrait or
// landscape. Anchors keep elements pinned to edges and corners.
//
// Pointer events come from the world's Input (mouse and touch alike, also
// injected by code) and go to the topmost element under the pointer, over
// every canvas of the world; the first enabled canvas dispatches them, in
// its Update. Typed text, Backspace, Return and Ctrl+V go to the focused
// input field. Canvases draw over the world, by sortingOrder.
#pragma once

#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/render/RenderLayer.h"
#include "platform/ui/PointerHandler.h"

namespace qm {

class GameObject;
class RectTransform;
class UIBehaviour;
struct PointerEvent;

class Canvas : public Component, public RenderLayer {
 public:
  Vec2 referenceResolution{1280, 720};
  float matchWidthOrHeight = 0.5f;
  int sortingOrder = 0;

  // Screen pixels per canvas unit for a screen of this size.
  float ScaleFor(int screenWidth, int screenHeight) const;
  // From the last layout.
  float scaleFactor() const { return scale_; }
  Vec2 size() const { return {rootRect_.w, rootRect_.h}; }

  // Lays the tree out for the current screen (the renderer's, else the
  // reference resolution). Runs before dispatch and before drawing.
  void Layout();
  // The handler that a pointer at this screen pixel reaches on this canvas,
  // or none; `blocked` says whether some element caught the pointer.
  PointerHandler* Raycast(Vec2 screen, bool* blocked = nullptr) const;

  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

  int LayerOrder() const override { return sortingOrder; }
  void DrawLayer(Painter& painter, int width, int height) override;

 private:
  struct Affine {
    Vec2 s{1, 1};
    Vec2 o{0, 0};
    Vec2 Apply(Vec2 p) const { return {p.x * s.x + o.x, p.y * s.y + o.y}; }
  };
  void LayoutFor(int width, int height);
  void LayoutNode(GameObject* obj, const RectF& parentRect, Affine m, const RectF* forced);

  float scale_ = 1;
  RectF rootRect_;
  // Every enabled UI component, in drawing order (parents before children).
  std::vector<UIBehaviour*> drawList_;
};

}  // namespace qm
