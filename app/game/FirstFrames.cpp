/*
 * Logs the two milestones from calls made after each step, timing both from this object's
 * construction, so it should be created as early as possible.
 */
#include "app/game/FirstFrames.h"

#include "net/NetCatalogue.h"
#include "platform/engine/World.h"
#include "platform/render/Renderer.h"

namespace qm {

void FirstFrames::After(World& w, const std::string& sceneDuringStep) {
  Renderer* r = w.GetService<Renderer>();
  if (!r || r->FramesRendered() == 0) return;
  if (!launchLogged_) {
    launchLogged_ = true;
    w.GetLog().Info("First frame presented " + Ms() + " ms after launch.");
  }
  if (sceneDuringStep != scene::Game) {
    // Any step outside the match scene rearms the line, so the next match is logged too.
    matchLogged_ = false;
    return;
  }
  if (matchLogged_) return;
  matchLogged_ = true;
  w.GetLog().Info("First frame of the match presented " + Ms() + " ms after launch.");
}

std::string FirstFrames::Ms() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  return std::to_string(ms.count());
}

}  // namespace qm
