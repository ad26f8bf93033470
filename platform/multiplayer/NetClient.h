// The multiplayer client of one world: connection, display name, rooms,
// members, the master client, room properties, network views, remote
// calls, network creation and destruction, ownership, and the notices the
// game listens to. Added with World::AddService; it works in the frame:
//
//   BeginFrame  delivers everything received since the last frame, in the
//               order each sender sent it, unless a scene load holds the
//               queue (from onSceneLoadStarted until onSceneLoaded; a call
//               that starts a load stops the delivery right after it).
//   EndFrame    sends everything this client queued during the frame as one
//               packet per channel, so a creation, its hand-over and the call
//               that follows reach each receiver together, within one frame.
//
// Room properties change when the server echoes them, on every client alike
// (the setter included), so all clients see the same order of changes.
// A lost connection is reported, then retried with back-off; the game
// rejoins its room itself once connected again.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engine/Event.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/IncomingFilter.h"
#include "platform/multiplayer/NetValue.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/RoomMember.h"
#include "platform/multiplayer/Transport.h"

namespace qm {

class NetworkView;

enum class NetState { Disconnected, Connecting, Connected, InRoom };

// Remote calls counted per member of the room, so two clients can check
// that every call one sent the other was applied there once and in order:
// the sender's tally for a receiver matches the receiver's tally for it.
// The digest runs over each call's view, name and argument kinds in order.
// The digests before the last kHistory calls are kept too, so a receiver
// that left while the sender's last calls were on their way can still be
// checked: what it applied must be a prefix of what was sent.
struct CallTally {
  static constexpr std::size_t kHistory = 32;
  std::uint64_t count = 0;
  std::uint64_t digest = 0;
  void Add(std::int32_t view, std::string_view method, const NetArgs& args);
  // The digest after the first `n` calls, when n is within kHistory of count.
  std::optional<std::uint64_t> DigestAt(std::uint64_t n) const;
  bool operator==(const CallTally& o) const { return count == o.count && digest == o.digest; }

 private:
  std::array<std::uint64_t, kHistory> earlier_{};  // digest at count c in slot c % kHistory
};

struct CallCounters {
  std::map<std::int32_t, CallTally> sentTo;        // by receiving actor
  std::map<std::int32_t, CallTally> receivedFrom;  // by sending actor; applied in arrival order
  std::uint64_t dropped = 0;  // arrived for a view or sender no longer here
  // Calls, property writes and creations the filter or a check refused,
  // in all and by reason.
  std::uint64_t refused = 0;
  std::map<std::string, std::uint64_t> refusedBy;
};

struct NetClientOptions {
  bool reconnect = true;
  float reconnectFirstDelay = 0.5f;  // seconds; doubles per failed try
  float reconnectMaxDelay = 8.0f;
};

class NetClient : public System {
 public:
  using Connector = std::function<std::unique_ptr<Transport>()>;

  explicit NetClient(World& world, NetClientOptions options = {});
  ~NetClient() override;
  NetClient(const NetClient&) = delete;
  NetClient& operator=(const NetClient&) = delete;
  // The client of the current world, or none.
  static NetClient* Of(World* world);

  int Order() const override { return -1000; }
  void BeginFrame(World&) override;
  void EndFrame(World&) override;

  // ---- connection
  // `connector` makes a fresh transport for each try (reconnects too).
  void Connect(Connector connector, std::string gameVersion);
  void Disconnect();
  NetState State() const { return state_; }
  bool IsConnected() const { return state_ == NetState::Connected || state_ == NetState::InRoom; }
  bool InRoom() const { return state_ == NetState::InRoom; }
  const std::string& GameVersion() const { return gameVersion_; }
  const std::string& UserId() const { return userId_; }

  void SetDisplayName(std::string name);
  const std::string& DisplayName() const { return displayName_; }

  // ---- rooms
  // maxPlayers 0: no limit.
  void CreateRoom(const std::string& name, int maxPlayers);
  void JoinRoom(const std::string& name);
  void LeaveRoom();
  // Master client only: a closed room refuses joiners.
  void SetRoomOpen(bool open);
  const std::string& RoomName() const { return roomName_; }
  int MaxPlayers() const { return maxPlayers_; }

  // Ascending actor number.
  const std::vector<RoomMember>& Members() const { return members_; }
  const RoomMember* FindMember(std::int32_t actor) const;
  const RoomMember* LocalMember() const { return FindMember(localActor_); }
  std::int32_t LocalActor() const { return localActor_; }
  const RoomMember* MasterClient() const { return FindMember(masterActor_); }
  std::int32_t MasterActor() const { return masterActor_; }
  bool IsMasterClient() const { return InRoom() && masterActor_ == localActor_; }

  void SetRoomProperties(PropertyMap props);
  const PropertyMap& RoomProperties() const { return props_; }
  const NetValue* RoomProperty(std::string_view key) const;
  // Where browsers reach this room's server (http(s)://HOST:PORT, for
  // invitation links URL/#CODE), as the server set it in the room; empty
  // when it did not (an older server, or one that does not know).
  std::string PublicUrl() const {
    const NetValue* v = RoomProperty(kPublicUrlProperty);
    const std::string* s = v ? std::get_if<std::string>(v) : nullptr;
    return s ? *s : std::string();
  }

  // ---- objects
  // Creates the template here at once and on every other client of the
  // room; the local member owns and created it. Its views get their ids
  // before any of its components wakes.
  GameObject* NetworkCreate(std::string_view path, Vec3 position = {}, float rotation = 0);
  // Only the object's controller may; from anyone else nothing happens.
  void NetworkDestroy(GameObject* obj);
  NetworkView* FindView(std::int32_t viewId) const;
  // Network-created objects of that creator here now.
  std::size_t LiveCreations(std::int32_t creator) const;

  // ---- the message hold (scene loads set it themselves)
  void HoldMessages(bool hold) { held_ = hold; }
  bool MessagesHeld() const { return held_; }
  std::size_t QueuedMessages() const { return incoming_.size(); }

  // The game's checks of what peers send; none lets everything through
  // that the platform's own checks pass. Not owned.
  void SetFilter(IncomingFilter* filter) { filter_ = filter; }
  IncomingFilter* Filter() const { return filter_; }

  // The sender of the call being handled, or none.
  const RoomMember* CurrentSender() const { return inCall_ ? &currentSender_ : nullptr; }

  TransportStats Stats() const;
  // Since the client was made; actor numbers are those of the room then.
  const CallCounters& Calls() const { return calls_; }
  // The last loss of the link, while the client has not been back on the
  // service since; none once it is.
  const NetDisconnect* LinkLost() const { return linkLost_ ? &lastLoss_ : nullptr; }

  // ---- notices
  Event<> onConnected;
  Event<> onRoomCreated;
  Event<const NetFailure&> onCreateFailed;
  Event<> onJoined;
  Event<const NetFailure&> onJoinFailed;
  Event<> onLeftRoom;
  Event<const RoomMember&> onMemberJoined;
  Event<const RoomMember&> onMemberLeft;
  Event<const RoomMember&> onMemberRenamed;
  Event<const std::vector<std::string>&> onPropertiesChanged;  // the keys that changed
  Event<const RoomMember&> onMasterSwitched;                   // the new master
  Event<const NetDisconnect&> onDisconnected;

 private:
  friend class NetworkView;
  struct Incoming {
    Message message;
    double arrival;
  };
  struct Creation {
    bool active = false;
    std::int32_t nextId = 0, creator = 0, owner = 0;
    std::uint32_t assigned = 0;
    Ref<GameObject> root;
  };

  // From NetworkView.
  void ClaimCreationId(NetworkView& v);
  void Register(NetworkView& v);
  void Unregister(NetworkView& v);
  void SendRpc(NetworkView& v, RpcTarget target, std::int32_t actor, std::string_view method, NetArgs args);
  void SendState(NetworkView& v, Bytes payload);
  void Transfer(NetworkView& v, std::int32_t actor);
  // Checks the call (the filter, then the view's checks), then runs it.
  void RunCall(NetworkView& v, const RoomMember& sender, const std::string& method, const NetArgs& args);
  // Drops what a peer sent: counted under the reason, logged once per
  // sender and reason.
  void Refuse(const RoomMember& sender, const std::string& what, const std::string& reason,
              const std::string& detail = {});
  RoomMember MemberOrStranger(std::int32_t actor) const;

  void StartConnecting();
  void Poll();
  void OnLinkLost(const std::string& message);
  void Deliver();
  void Handle(Incoming& in);
  void HandleJoined(const msg::Joined& j);
  void HandleMemberLeft(const msg::MemberLeft& m);
  void CreateRemote(const msg::CreatedFrom& m);
  void DestroyLocal(NetworkView& v);
  void LeaveLocally(bool dropQueued = true);
  void Queue(const Message& m, Channel ch = Channel::Reliable);
  void QueueStates();
  bool RequireRoom(std::string_view what) const;

  World& world_;
  NetClientOptions options_;
  Connector connector_;
  std::unique_ptr<Transport> transport_;
  NetState state_ = NetState::Disconnected;
  bool wantConnected_ = false, linkUp_ = false;
  double retryAt_ = 0;
  float backoff_ = 0;
  std::string refusal_;
  bool refusedForGood_ = false;

  std::string gameVersion_, displayName_ = "Player", userId_;
  std::string roomName_;
  int maxPlayers_ = 0;
  std::int32_t localActor_ = 0, masterActor_ = 0;
  std::vector<RoomMember> members_;
  PropertyMap props_;

  std::unordered_map<std::int32_t, NetworkView*> views_;
  std::int32_t nextViewIndex_ = 1;
  Creation creation_;

  std::deque<Incoming> incoming_;
  bool held_ = false;
  bool inCall_ = false;
  RoomMember currentSender_;
  PacketWriter reliable_, unreliable_;
  std::vector<msg::State> states_;  // this frame's, sent at its end
  std::vector<TransportEvent> events_;
  std::vector<Message> decoded_;
  EventToken loadStarted_ = 0, loadDone_ = 0;
  CallCounters calls_;
  IncomingFilter* filter_ = nullptr;
  std::set<std::pair<std::int32_t, std::string>> refusalsLogged_;
  bool linkLost_ = false;
  NetDisconnect lastLoss_;
};

}  // namespace qm
