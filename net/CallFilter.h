// The one gate every game call from a peer passes before any handler runs,
// and the game's say over room properties and network creations. It holds
// what the remote-call catalogue fixes for all calls: the call exists, its
// argument kinds are a row's, it came through the right kind of view and
// to the row's target group (as the server stamped it), its sender has the
// row's right (a right that depends on an argument is
// decided from that argument), and a call meant once per match is not
// repeated. What depends on one call's arguments and on the match (ids
// that exist, ranges, "hits follow casts") is checked by the handler's
// component, through NetworkView::Check, in the same pass.
//
// The network manager installs it on its client for the whole run; the
// match Parts tell it what they know: the registry's members, the built
// map's bounds, the templates the game network-creates.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Event.h"
#include "platform/engine/Math.h"
#include "platform/multiplayer/IncomingFilter.h"

namespace qm {

class World;
class NetClient;

class CallFilter : public IncomingFilter {
 public:
  // How far outside the built map a place from the wire may lie (falls,
  // jumps, the parking place of the dead are inside it).
  static constexpr float kWorldMargin = 10.0f;
  // Network-created objects one member may hold at once on this client.
  static constexpr std::size_t kMaxLiveCreations = 32;

  CallFilter(World& world, NetClient& client);
  ~CallFilter() override;
  CallFilter(const CallFilter&) = delete;
  CallFilter& operator=(const CallFilter&) = delete;

  // The filter of the current world's client, or none.
  static CallFilter* Of(World* world);

  std::string CheckCall(const IncomingCall& call) override;
  void Accepted(const IncomingCall& call) override;
  std::string CheckProperty(std::int32_t setter, const std::string& key, const NetValue& value) override;
  std::string CheckCreation(const RoomMember& creator, const std::string& path, Vec3 position, float rotation) override;

  // The registry's room members by player id (the actor numbers), from
  // "InitiatePlayers" to the end of the match.
  void SetRoster(std::vector<std::int32_t> actorsByPlayerId);
  // The actor of a player id, or 0 when the match has no such player.
  std::int32_t ActorOf(std::int32_t playerId) const;
  // The player id of a member, or -1.
  std::int32_t PlayerOf(std::int32_t actor) const;

  // The built map's extent (positions of its tiles, spawn points and the
  // parking place); places from the wire must lie within it plus the margin.
  void SetWorldBounds(Vec3 min, Vec3 max);
  bool HasWorld() const { return haveWorld_; }
  bool InWorld(Vec3 p) const;
  // Empty when `p` may reach a transform, else why not.
  std::string CheckPlace(std::string_view what, Vec3 p) const;

  // A template the game network-creates in a match; only the master
  // client's creations of these are taken. A path ending in "/" stands
  // for every template under it.
  void AllowCreation(std::string path, bool onePerPlayer);
  // One-per-player creations that went with their creator: the new master
  // may make that many again.
  void CreationsLost(std::string_view path, std::size_t count);

 private:
  void NewScene();

  World& world_;
  NetClient& client_;
  EventToken loadStarted_ = 0;
  std::set<std::string, std::less<>> once_;  // calls seen this scene that come once
  std::vector<std::int32_t> roster_;
  bool haveWorld_ = false;
  Vec3 min_, max_;
  struct Creatable {
    std::string path;
    bool onePerPlayer = false;
    std::size_t made = 0;
  };
  std::vector<Creatable> creatable_;
};

}  // namespace qm
