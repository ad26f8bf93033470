/*
 * Walks the live interface on each call, compares it with what earlier calls saw, and logs the
 * controls that have settled. One call builds a fresh map from control path to rectangle, drops
 * remembered controls that are gone, then updates a rest timer for the others. It must be called
 * repeatedly, since rest is measured between calls by the world's clock.
 */
#include "app/game/ControlPlaces.h"

#include <cmath>
#include <set>

#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"
#include "platform/ui/PointerHandler.h"
#include "platform/ui/RectTransform.h"

namespace qm {

void ControlPlaces::Observe(World& w) {
  constexpr double kRestSeconds = 0.25;
  Renderer* r = w.GetService<Renderer>();
  if (!r) return;
  // Rectangles are divided down from pixels to points: at 2 pixels a point, x = 300 is logged as
  // 150. The fallback of 1 avoids dividing by zero.
  const float ppp = r->PixelsPerPoint() > 0 ? r->PixelsPerPoint() : 1.0f;
  std::map<std::string, Place> now;
  std::set<const GameObject*> done;  // a control may carry several handlers
  for (GameObject* root : w.RootObjects())
    for (PointerHandler* h : root->GetComponentsInChildren<PointerHandler>()) {
      GameObject& o = h->gameObject();
      const RectTransform* rt = o.GetComponent<RectTransform>();
      // The insert comes last on purpose: a disabled handler does not mark its object as done, so
      // an enabled one on the same object still counts.
      if (!rt || !h->isActiveAndEnabled() || !done.insert(&o).second) continue;
      const RectF& rect = rt->screenRect();
      Place p{static_cast<int>(std::lround(rect.x / ppp)), static_cast<int>(std::lround(rect.y / ppp)),
              static_cast<int>(std::lround(rect.w / ppp)), static_cast<int>(std::lround(rect.h / ppp)), Usable(o)};
      if (p.w <= 0 || p.h <= 0) continue;
      // Copies of one template share a path; later ones are told apart by number.
      const std::string base = PathOf(o);
      std::string path = base;
      // Three copies at "A/B" become "A/B", "A/B#2" and "A/B#3", in the order the walk meets them.
      for (int n = 2; now.count(path); ++n) path = base + "#" + std::to_string(n);
      now.emplace(path, p);
    }
  // A control that went away is announced afresh when it is back.
  std::erase_if(seen_, [&](const auto& kv) { return !now.count(kv.first); });
  const double t = w.Time();
  for (const auto& [path, place] : now) {
    auto [it, fresh] = seen_.try_emplace(path, Seen{place, t, std::nullopt});
    Seen& s = it->second;
    // A move or a change of usability restarts the timer but keeps the last logged place, so a
    // control that shifts and returns before resting elsewhere is not logged twice.
    if (!fresh && !(s.place == place)) s = {place, t, s.logged};
    if (t - s.since < kRestSeconds || s.logged == place) continue;
    s.logged = place;
    w.GetLog().Info("UI control '" + path + "' at " + std::to_string(place.x) + "," + std::to_string(place.y) +
                    " size " + std::to_string(place.w) + "x" + std::to_string(place.h) + ", centre " +
                    std::to_string(place.x + place.w / 2) + "," + std::to_string(place.y + place.h / 2) +
                    (place.usable ? ", usable" : ", not usable"));
  }
}

std::string ControlPlaces::PathOf(const GameObject& o) {
  std::string path = o.name;
  for (const GameObject* p = o.parent(); p; p = p->parent()) path = p->name + "/" + path;
  return path;
}
bool ControlPlaces::Usable(const GameObject& o) {
  if (const auto* b = o.GetComponent<Button>()) return b->interactable;
  if (const auto* f = o.GetComponent<InputField>()) return f->interactable;
  return true;
}

}  // namespace qm
