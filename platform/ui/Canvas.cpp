/*
 * Lays out a tree of interface objects, draws it and routes pointer and keyboard input to it.
 * LayoutFor walks the tree from the root and fills drawList_, which DrawLayer runs through
 * forwards and Raycast backwards, so what is drawn last is hit first. The enabled canvases of a
 * world share one UIPointerState; the one at its front lays out all of them and dispatches the
 * frame's input. drawList_ holds raw pointers and is rebuilt at each layout, so a layout must come
 * before a hit test or a draw.
 */
#include "platform/ui/Canvas.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"
#include "platform/input/Input.h"
#include "platform/render/Renderer.h"
#include "platform/ui/LayoutGroup.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UIPointerState.h"

namespace qm {

float Canvas::ScaleFor(int screenWidth, int screenHeight) const {
  // A zero or negative size would break the division or the logarithm, so the scale falls back to
  // 1.
  if (referenceResolution.x <= 0 || referenceResolution.y <= 0 || screenWidth <= 0 || screenHeight <= 0) return 1;
  float m = Clamp01(matchWidthOrHeight);
  float lw = std::log2(static_cast<float>(screenWidth) / referenceResolution.x);
  float lh = std::log2(static_cast<float>(screenHeight) / referenceResolution.y);
  // Blending logarithms lets a doubling and a halving cancel out. With the default 1280x720
  // reference and match 0.5, a 2560x720 screen gives lw = 1, lh = 0 and a scale of 2^0.5, about
  // 1.41.
  return std::exp2(lw + (lh - lw) * m);
}

void Canvas::OnEnable() {
  UIPointerState::Of(world()).canvases.push_back(this);
  if (Renderer* r = world().GetService<Renderer>()) r->AddLayer(this);
}

void Canvas::OnDisable() {
  if (auto* s = world().GetService<UIPointerState>()) std::erase(s->canvases, this);
  if (Renderer* r = world().GetService<Renderer>()) r->RemoveLayer(this);
}

void Canvas::Layout() {
  Renderer* r = world().GetService<Renderer>();
  if (r) {
    LayoutFor(r->Width(), r->Height());
  } else {
    LayoutFor(static_cast<int>(referenceResolution.x), static_cast<int>(referenceResolution.y));
  }
}

void Canvas::LayoutFor(int width, int height) {
  scale_ = ScaleFor(width, height);
  // The root rect is in canvas units: 2560x1440 with the defaults gives scale 2 and a root of
  // 1280x720.
  rootRect_ = {0, 0, static_cast<float>(width) / scale_, static_cast<float>(height) / scale_};
  drawList_.clear();
  Affine m{{scale_, scale_}, {0, 0}};
  GameObject& root = gameObject();
  // The canvas object is the screen; its own RectTransform, if any, follows it.
  if (auto* rt = root.GetComponent<RectTransform>()) {
    rt->layoutRect_ = rootRect_;
    rt->screenRect_ = {0, 0, static_cast<float>(width), static_cast<float>(height)};
    rt->screenScale_ = m.s;
  }
  for (auto& c : root.components())
    if (auto* b = dynamic_cast<UIBehaviour*>(c.get()); b && b->isActiveAndEnabled()) drawList_.push_back(b);
  for (GameObject* child : root.children()) LayoutNode(child, rootRect_, m, nullptr);
}

void Canvas::LayoutNode(GameObject* obj, const RectF& parentRect, Affine m, const RectF* forced) {
  if (!obj->activeSelf() || obj->removed()) return;
  RectTransform* rt = obj->GetComponent<RectTransform>();
  // An object with a UI component gets its rect through RectTransform::Of; one with neither passes
  // its parent's rect and scale on unchanged.
  if (!rt && obj->GetComponent<UIBehaviour>()) rt = RectTransform::Of(*obj);
  RectF r = forced ? *forced : (rt ? rt->Place(parentRect) : parentRect);
  if (rt) {
    // The object's local position nudges the element (canvas units, y up
    // as in the world): what a shake of an interface object moves.
    Vec3 lp = obj->transform.localPosition();
    r.x += lp.x;
    r.y -= lp.y;
    // Local scale turns the element (and what it holds) about its pivot.
    Vec3 ls = obj->transform.localScale();
    Vec2 pivot{r.x + rt->pivot.x * r.w, r.y + rt->pivot.y * r.h};
    Affine scaled;
    scaled.s = {m.s.x * ls.x, m.s.y * ls.y};
    // The offset keeps the pivot still: with m at identity, pivot x 100 and scale 2 give an offset
    // of -100, so 100 maps to 100 and 110 to 120.
    scaled.o = {m.s.x * (pivot.x - pivot.x * ls.x) + m.o.x, m.s.y * (pivot.y - pivot.y * ls.y) + m.o.y};
    m = scaled;
    Vec2 a = m.Apply({r.x, r.y}), b = m.Apply({r.Right(), r.Bottom()});
    rt->layoutRect_ = r;
    // A negative scale swaps the corners; min and fabs keep the rect's origin at the top left and
    // its size from going negative.
    rt->screenRect_ = {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
    rt->screenScale_ = {std::fabs(m.s.x), std::fabs(m.s.y)};
  }
  LayoutGroup* group = nullptr;
  for (auto& c : obj->components()) {
    auto* b = dynamic_cast<UIBehaviour*>(c.get());
    if (!b || !b->isActiveAndEnabled()) continue;
    drawList_.push_back(b);
    if (!group) group = dynamic_cast<LayoutGroup*>(b);
  }
  const std::vector<GameObject*>& kids = obj->children();
  if (!group) {
    for (GameObject* child : kids) LayoutNode(child, r, m, nullptr);
    return;
  }
  std::vector<GameObject*> placed;
  std::vector<Vec2> sizes;
  for (GameObject* child : kids) {
    // The same test as at the top of LayoutNode, so that inactive children take up no slot in the
    // group.
    if (!child->activeSelf() || child->removed()) continue;
    placed.push_back(child);
    RectTransform* crt = RectTransform::Of(*child);
    sizes.push_back(crt->sizeDelta);
  }
  std::vector<RectF> rects = group->Arrange(r, sizes);
  // Arrange must return at least one rect per size, in the same order, as rects[i] is read for
  // each placed child.
  for (std::size_t i = 0; i < placed.size(); ++i) LayoutNode(placed[i], r, m, &rects[i]);
}

PointerHandler* Canvas::Raycast(Vec2 screen, bool* blocked) const {
  if (blocked) *blocked = false;
  for (auto it = drawList_.rbegin(); it != drawList_.rend(); ++it) {
    UIBehaviour* b = *it;
    if (!b->CatchesPointer() || !b->screenRect().Contains(screen)) continue;
    // Set before a handler is looked for: an element without one still hides what lies under it.
    if (blocked) *blocked = true;
    // The nearest handler on this object or above it takes the event.
    for (GameObject* o = &b->gameObject(); o && o != &gameObject(); o = o->parent())
      for (auto& c : o->components())
        if (auto* h = dynamic_cast<PointerHandler*>(c.get()); h && h->isActiveAndEnabled()) return h;
    return nullptr;
  }
  return nullptr;
}

namespace {
// Every handler on the object gets the event, in component order.
template <class F>
void Send(PointerHandler* target, F&& fn) {
  if (!target) return;
  std::vector<PointerHandler*> all = target->gameObject().GetComponents<PointerHandler>();
  for (PointerHandler* h : all)
    if (h->isActiveAndEnabled()) fn(*h);
}
}  // namespace

void Canvas::Update() {
  World& w = world();
  UIPointerState& state = UIPointerState::Of(w);
  // Only the front canvas goes on, so events are not dispatched once per canvas.
  if (state.canvases.empty() || state.canvases.front() != this) return;
  for (Canvas* c : state.canvases) c->Layout();
  Input* input = w.GetService<Input>();
  if (!input || input->PointerEventsClaimed()) return;
  Renderer* r = w.GetService<Renderer>();
  const float ppp = r ? r->PixelsPerPoint() : 1.0f;

  // Copied: a handler may load a scene or inject more input.
  std::vector<PointerEvent> events = input->PointerEvents();
  for (const PointerEvent& e : events) {
    PointerEventData data{e.id, e.position * ppp};
    UIPointerState::Pointer& p = state.pointers[e.id];
    PointerHandler* over = state.Raycast(data.position);
    if (p.over.Get() != over) {
      PointerHandler* old = p.over.Get();
      p.over = over;
      Send(old, [&](PointerHandler& h) { h.OnPointerExit(data); });
      Send(over, [&](PointerHandler& h) { h.OnPointerEnter(data); });
    }
    switch (e.kind) {
      case PointerEvent::Kind::Move:
        // Drags go to the object that was pressed, even when the pointer has moved off it.
        Send(p.pressed.Get(), [&](PointerHandler& h) { h.OnDrag(data); });
        break;
      case PointerEvent::Kind::Down: {
        p.pressed = over;
        PointerHandler* focus = nullptr;
        if (over)
          for (PointerHandler* h : over->gameObject().GetComponents<PointerHandler>())
            if (h->Focusable() && h->isActiveAndEnabled()) focus = h;
        // A press on something that is not focusable passes null here, which takes the focus from
        // the field that had it.
        state.SetFocus(focus);
        Send(over, [&](PointerHandler& h) { h.OnPointerDown(data); });
        break;
      }
      case PointerEvent::Kind::Up: {
        // The release goes to whatever was pressed, wherever the pointer is now; a click also
        // needs the pointer to be over it still.
        PointerHandler* pressed = p.pressed.Get();
        p.pressed = nullptr;
        Send(pressed, [&](PointerHandler& h) { h.OnPointerUp(data); });
        if (pressed && pressed == over) Send(over, [&](PointerHandler& h) { h.OnPointerClick(data); });
        // A finger that lifts is gone: it leaves whatever it was over.
        if (e.id != kMousePointerId) {
          if (PointerHandler* left = state.pointers[e.id].over.Get())
            Send(left, [&](PointerHandler& h) { h.OnPointerExit(data); });
          state.pointers.erase(e.id);
        }
        break;
      }
    }
  }
  if (PointerHandler* f = state.focused.Get(); f && f->isActiveAndEnabled()) {
    f->OnKeyboard(*input);
  } else if (state.focused) {
    state.SetFocus(nullptr);
  }
}

void Canvas::DrawLayer(Painter& painter, int width, int height) {
  // Laid out again because the size passed in may differ from the one used in Update, and objects
  // may have changed since.
  LayoutFor(width, height);
  const float t = world().Time();
  for (UIBehaviour* b : drawList_) {
    RectTransform* rt = b->rectTransform();
    UIDrawContext ctx{painter, rt->screenRect(), rt->screenScale(), t};
    b->DrawUI(ctx);
  }
}

}  // namespace qm
