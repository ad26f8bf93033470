/*
 * Maps view ids to live views and deals out consecutive ids while a creation is open.
 * BeginCreation opens that window, ClaimCreationId stamps a waking view, Register enters it under
 * its id, and EndCreation closes the window and reports how many ids were taken. The map holds
 * plain pointers and owns no view.
 */
#include "platform/multiplayer/ViewRegistry.h"

#include "platform/multiplayer/NetworkView.h"

namespace qm {

void ViewRegistry::BeginCreation(std::int32_t firstId, std::int32_t creator, std::int32_t owner) {
  creation_ = Creation{true, firstId, creator, owner, 0, {}};
}

std::uint32_t ViewRegistry::EndCreation() {
  const std::uint32_t n = creation_.assigned;
  creation_ = Creation{};
  return n;
}

void ViewRegistry::ClaimCreationId(NetworkView& v) {
  if (!creation_.active) return;
  v.viewId_ = creation_.nextId++;
  v.creator_ = creation_.creator;
  v.owner_ = creation_.owner;
  creation_.assigned++;
}

bool ViewRegistry::Register(NetworkView& v, NetClient* client) {
  // A view without a positive id stays out of the map, which counts as success.
  if (v.viewId_ <= 0) return true;
  v.client_ = client;
  if (creation_.active && v.creator_ == creation_.creator && !v.createdRoot_) v.createdRoot_ = creation_.root;
  auto [it, fresh] = views_.emplace(v.viewId_, &v);
  if (!fresh && it->second != &v) return false;
  v.registered_ = true;
  return true;
}

void ViewRegistry::Unregister(NetworkView& v) {
  auto it = views_.find(v.viewId_);
  // The pointer check keeps a view refused for a duplicate id from erasing the holder's entry.
  if (it != views_.end() && it->second == &v) views_.erase(it);
  v.registered_ = false;
}

NetworkView* ViewRegistry::Find(std::int32_t viewId) const {
  auto it = views_.find(viewId);
  return it == views_.end() ? nullptr : it->second;
}

std::size_t ViewRegistry::LiveCreations(std::int32_t creator) const {
  std::size_t n = 0;
  for (auto& [id, v] : views_)
    n += v->creator_ == creator && v->CreatedObject() == &v->gameObject() && !v->gameObject().removed();
  return n;
}

void ViewRegistry::Detach() {
  for (auto& [id, v] : views_) v->registered_ = false, v->client_ = nullptr;
}

}  // namespace qm
