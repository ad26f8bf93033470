/*
 * Signs a drawable up with the world's Renderer. OnDisable goes by `renderer_`, which nothing here
 * sets; it is left to the Renderer, a friend.
 */
#include "platform/render/WorldDrawable.h"

#include "platform/engine/World.h"
#include "platform/render/Renderer.h"

namespace qm {

void WorldDrawable::OnEnable() {
  if (Renderer* r = world().GetService<Renderer>()) r->Add(this);
}

void WorldDrawable::OnDisable() {
  if (renderer_) renderer_->Remove(this);
}

}  // namespace qm
