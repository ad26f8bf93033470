// The network views of one client by id, and the ids a creation hands to
// the views of the object it makes (the creator's own, or those a remote
// creation names), claimed as each view wakes.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/engine/World.h"

namespace qm {

class NetClient;
class NetworkView;

class ViewRegistry {
 public:
  // The ids from `firstId` go to the views that wake until End; returns
  // how many took one.
  void BeginCreation(std::int32_t firstId, std::int32_t creator, std::int32_t owner);
  std::uint32_t EndCreation();
  void ClaimCreationId(NetworkView& v);

  // False when another view has the id (it is logged by the caller).
  bool Register(NetworkView& v, NetClient* client);
  void Unregister(NetworkView& v);
  NetworkView* Find(std::int32_t viewId) const;
  std::size_t LiveCreations(std::int32_t creator) const;
  const std::unordered_map<std::int32_t, NetworkView*>& All() const { return views_; }

  // The index of this client's next own view id within its actor's range.
  std::int32_t NextIndex() const { return nextIndex_; }
  void Advance(std::int32_t count) { nextIndex_ += count; }
  void ResetIndex() { nextIndex_ = 1; }

  // Before the client goes: the views forget it.
  void Detach();

 private:
  struct Creation {
    bool active = false;
    std::int32_t nextId = 0, creator = 0, owner = 0;
    std::uint32_t assigned = 0;
    Ref<GameObject> root;
  };
  std::unordered_map<std::int32_t, NetworkView*> views_;
  std::int32_t nextIndex_ = 1;
  Creation creation_;
};

}  // namespace qm
