// A world's interface-wide pointer state: the enabled canvases, what each
// pointer is over and pressing, and which control has keyboard focus.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/engine/Ref.h"
#include "platform/ui/PointerHandler.h"

namespace qm {

class Canvas;
class World;

struct UIPointerState {
  struct Pointer {
    Ref<PointerHandler> over;
    Ref<PointerHandler> pressed;
  };
  std::vector<Canvas*> canvases;
  std::map<std::int64_t, Pointer> pointers;
  Ref<PointerHandler> focused;

  static UIPointerState& Of(World& world);
  // The topmost handler under the point over every canvas.
  PointerHandler* Raycast(Vec2 screen) const;
  void SetFocus(PointerHandler* h);
};

}  // namespace qm
