/*
 * Keeps one pointer state per world, created on first request, and settles which handler a point
 * hits and which has the focus.
 */
#include "platform/ui/UIPointerState.h"

#include <algorithm>

#include "platform/engine/World.h"
#include "platform/ui/Canvas.h"

namespace qm {

UIPointerState& UIPointerState::Of(World& world) {
  if (auto* s = world.GetService<UIPointerState>()) return *s;
  return world.AddService(std::make_unique<UIPointerState>());
}

PointerHandler* UIPointerState::Raycast(Vec2 screen) const {
  std::vector<Canvas*> order = canvases;
  std::stable_sort(order.begin(), order.end(), [](const Canvas* a, const Canvas* b) { return a->sortingOrder > b->sortingOrder; });
  for (const Canvas* c : order) {
    bool blocked = false;
    PointerHandler* h = c->Raycast(screen, &blocked);
    // A blocking canvas ends the search even when it has no handler to offer, so canvases beneath
    // it get nothing.
    if (blocked) return h;
  }
  return nullptr;
}

void UIPointerState::SetFocus(PointerHandler* h) {
  PointerHandler* old = focused.Get();
  if (old == h) return;
  // Set before the callbacks, so both already find the new focus here.
  focused = h;
  if (old) old->OnBlur();
  if (h) h->OnFocus();
}

}  // namespace qm
