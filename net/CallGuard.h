// The receiving end of the sender rights: a handler asks here whether the
// member who sent the call it is running may send it, and drops the call
// (one error line) when not. Rights come from the remote-call catalogue.
//
//   void PlayerManager::InitiatePlayers() {
//     if (!CallGuard::Accept(*netView, rpc::InitiatePlayers)) return;
//     ...
#pragma once

#include <optional>
#include <string_view>

namespace qm {

class NetworkView;
struct RoomMember;

class CallGuard {
 public:
  // True outside a remote call (a direct call here is the game's own), or
  // when the sender may send `call` through `view`. `ownsNamedPlayer` is
  // for the calls whose right depends on an argument ("Hit", "KillPlayer"):
  // whether the sender owns the character of the player the call names.
  static bool Accept(const NetworkView& view, std::string_view call, std::optional<bool> ownsNamedPlayer = {});
  static bool Accept(const NetworkView& view, const RoomMember& sender, std::string_view call,
                     std::optional<bool> ownsNamedPlayer = {});
};

}  // namespace qm
