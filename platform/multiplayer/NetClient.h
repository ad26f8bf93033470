// The multiplayer client of one world: connection, display name, rooms,
// members, the master client, room properties, network views, remote
// calls, network creation and destruction, ownership, and the notices the
// game listens to. Added with World::AddService; it works in the frame:
//
//   BeginFrame  delivers everything received since the last frame, in the
//               order each sender sent it, unless a scene load holds the
//               queue (from onSceneLoadStarted until the end of the frame
//               after onSceneLoaded, when the new scene's objects have run
//               Start; a call that starts a load stops the delivery right
//               after it).
//   EndFrame    sends everything this client queued during the frame as one
//               packet per channel, so a creation, its hand-over and the call
//               that follows reach each receiver together, within one frame.
//
// Room properties change when the server echoes them, on every client alike
// (the setter included), so all clients see the same order of changes.
// A lost connection is reported, then retried with back-off. In a room
// that keeps seats the client takes its seat back once connected again and
// the server replays what it missed, which arrives as late messages; else
// (or when the seat is gone) the game rejoins its room itself.
//
// A create, join or resume that the server redirects (the room lives on
// another server of the service) is followed here: a new link of the same
// kind to the room's home, Hello and the same request in its first packet.
// The game sees only the request's outcome; reconnects still dial the way
// Connect was given, whose server redirects again.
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
#include "platform/multiplayer/CallObserver.h"
#include "platform/multiplayer/IncomingFilter.h"
#include "platform/multiplayer/MessageLog.h"
#include "platform/multiplayer/NetConnection.h"
#include "platform/multiplayer/NetValue.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/RoomMember.h"
#include "platform/multiplayer/RoomRoster.h"
#include "platform/multiplayer/Transport.h"
#include "platform/multiplayer/ViewRegistry.h"

namespace qm {

class NetworkView;

enum class NetState { Disconnected, Connecting, Connected, InRoom };

class NetClient : public System {
 public:
  using Connector = NetConnection::Connector;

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
  NetState State() const;
  bool IsConnected() const { return link_.GetPhase() == NetConnection::Phase::Up; }
  bool InRoom() const { return IsConnected() && roster_.InRoom() && !resumePending_; }
  // The link is lost or back, and the seat not yet taken again: the room,
  // its members and objects stay as they were; nothing is sent.
  bool Resuming() const { return resumePending_; }
  const std::string& GameVersion() const { return link_.GameVersion(); }
  const std::string& UserId() const { return link_.UserId(); }

  void SetDisplayName(std::string name);
  const std::string& DisplayName() const { return link_.DisplayName(); }

  // ---- rooms
  // maxPlayers 0: no limit. seatTtl: seconds the server keeps the seat of
  // a member whose link is lost (0: it leaves at once; the server may cap it).
  void CreateRoom(const std::string& name, int maxPlayers, int seatTtl = static_cast<int>(kDefaultSeatTtl));
  void JoinRoom(const std::string& name);
  void LeaveRoom();
  // Master client only: a closed room refuses joiners.
  void SetRoomOpen(bool open);
  const std::string& RoomName() const { return roster_.RoomName(); }
  int MaxPlayers() const { return roster_.MaxPlayers(); }

  // Ascending actor number; inactive members (link lost, seat kept) too.
  const std::vector<RoomMember>& Members() const { return roster_.Members(); }
  const RoomMember* FindMember(std::int32_t actor) const { return roster_.FindMember(actor); }
  const RoomMember* LocalMember() const { return FindMember(LocalActor()); }
  std::int32_t LocalActor() const { return roster_.LocalActor(); }
  const RoomMember* MasterClient() const { return FindMember(MasterActor()); }
  std::int32_t MasterActor() const { return roster_.MasterActor(); }
  bool IsMasterClient() const { return InRoom() && MasterActor() == LocalActor(); }
  const RoomRoster& Roster() const { return roster_; }
  // Reliable messages from the server since the room's Joined, as a resume
  // names them (for tools that take a seat back themselves).
  std::uint32_t ReliableReceived() const { return received_; }
  // The room's seat time to live, seconds (0: none).
  int SeatTtl() const { return static_cast<int>(seatTtl_); }

  // ---- seats that outlive a lost link
  // The seat the server keeps for this client while its link is down, as
  // the game stores it to offer a rejoin after a restart; none outside a
  // room. onSeatChanged tells when it is given or ends.
  const std::optional<SeatTicket>& Seat() const { return seat_; }
  // Takes a stored seat back: once connected, the client asks for it
  // instead of joining; onResumed or onResumeFailed follow.
  void ResumeSeat(const SeatTicket& seat);

  void SetRoomProperties(PropertyMap props);
  const PropertyMap& RoomProperties() const { return roster_.Properties(); }
  const NetValue* RoomProperty(std::string_view key) const { return roster_.Property(key); }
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
  NetworkView* FindView(std::int32_t viewId) const { return views_.Find(viewId); }
  // Network-created objects of that creator here now.
  std::size_t LiveCreations(std::int32_t creator) const { return views_.LiveCreations(creator); }

  // ---- the message hold (scene loads set it themselves)
  void HoldMessages(bool hold) {
    held_ = hold;
    loadedAt_.reset();
  }
  bool MessagesHeld() const { return held_; }
  std::size_t QueuedMessages() const { return incoming_.size(); }

  // The game's checks of what peers send; none lets everything through
  // that the platform's own checks pass. Not owned.
  void SetFilter(IncomingFilter* filter) { filter_ = filter; }
  // The remote calls' names in the order every client of this game version
  // knows them: a call of a listed name travels as its index. Repeated
  // names keep their first place.
  void SetCallNames(std::vector<std::string> names);
  IncomingFilter* Filter() const { return filter_; }

  // Who watches the calls (tests, bot processes); owned.
  void SetCallObserver(std::unique_ptr<CallObserver> observer) { observer_ = std::move(observer); }
  const CallObserver* Observer() const { return observer_.get(); }

  // The sender of the call being handled, or none.
  const RoomMember* CurrentSender() const { return inCall_ ? &currentSender_ : nullptr; }
  // When the server relayed the call being handled, in seconds on the
  // room's clock (the same on every receiver); none for a call this client
  // runs on itself or outside a handler.
  std::optional<double> CurrentRelayedAt() const { return inCall_ ? currentRelayedAt_ : std::nullopt; }

  TransportStats Stats() const { return link_.Stats(); }
  // The last loss of the link, while the client has not been back on the
  // service since; none once it is.
  const NetDisconnect* LinkLost() const { return link_.LinkLost(); }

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
  // A member's link is lost; its seat, views and objects stay until it
  // resumes or its seat ends (then onMemberLeft).
  Event<const RoomMember&> onMemberInactive;
  Event<const RoomMember&> onMemberResumed;
  Event<const std::vector<std::string>&> onPropertiesChanged;  // the keys that changed
  Event<const RoomMember&> onMasterSwitched;                   // the new master
  Event<const NetDisconnect&> onDisconnected;
  // This client has its seat back after a lost link or a restart; what it
  // missed follows as late messages.
  Event<> onResumed;
  Event<const NetFailure&> onResumeFailed;
  // Seat() was given, or ended.
  Event<> onSeatChanged;

 private:
  friend class NetworkView;
  struct Incoming {
    Message message;
    double arrival;
  };

  // From NetworkView.
  void ClaimCreationId(NetworkView& v) { views_.ClaimCreationId(v); }
  void Register(NetworkView& v);
  void Unregister(NetworkView& v) { views_.Unregister(v); }
  void SendRpc(NetworkView& v, RpcTarget target, std::int32_t actor, std::string_view method, NetArgs args);
  void SendState(NetworkView& v, Bytes payload);
  void Transfer(NetworkView& v, std::int32_t actor);
  // Checks the call (the filter, then the view's checks), then runs it.
  void RunCall(NetworkView& v, const RoomMember& sender, RpcTarget target, std::optional<double> relayedAt,
               const std::string& method, const NetArgs& args);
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
  void FollowRedirect(const msg::Redirect& r);
  // The outstanding create or join ends with this failure.
  void FailRequest(FailCode code, const std::string& message);
  void CreateRemote(const msg::CreatedFrom& m);
  void DestroyLocal(NetworkView& v);
  void LeaveLocally(bool dropQueued = true);
  void Queue(const Message& m, Channel ch = Channel::Reliable);
  void QueueStates();
  bool RequireRoom(std::string_view what) const;
  void ClearOutgoing();
  void HandleMemberInactive(const msg::MemberInactive& m);
  void HandleMemberResumed(const msg::MemberResumed& m);
  void HandleResumed(const msg::Resumed& r);
  void HandleResumeFailed(const msg::ResumeFailed& f);
  void HandleHeard(std::uint32_t count);
  void SendResume();
  void SetMaster(std::int32_t actor);
  void DropSeat();

  World& world_;
  NetConnection link_;
  RoomRoster roster_;
  ViewRegistry views_;
  std::optional<SeatTicket> seat_;
  // The create or join awaiting its answer, and the redirects it followed.
  std::optional<Message> request_;
  int redirects_ = 0;
  std::uint32_t seatTtl_ = 0;
  bool resumePending_ = false, freshResume_ = false;
  // A replay is the room's past: its calls meet the master of their time,
  // which the replayed leaves and losses hand on; the master of now
  // follows the last of them.
  std::uint32_t replayLeft_ = 0;
  std::int32_t masterAfterReplay_ = 0;
  // Reliable messages from the server since the room's Joined, counted as
  // they arrive, and the count last acknowledged.
  std::uint32_t received_ = 0, acked_ = 0;
  bool counting_ = false;
  double nextAck_ = 0;
  // This client's room actions since the Joined, and those the server has
  // not yet said it took: sent again after a resume.
  MessageLog sentLog_;
  std::uint32_t sentCount_ = 0, sentHeard_ = 0;
  Bytes encoded_;

  std::deque<Incoming> incoming_;
  bool held_ = false;
  // The frame whose end loaded a scene; the hold ends with the next one.
  std::optional<std::uint64_t> loadedAt_;
  bool inCall_ = false;
  RoomMember currentSender_;
  std::optional<double> currentRelayedAt_;
  PacketWriter reliable_, unreliable_;
  std::vector<msg::State> states_;  // this frame's, sent at its end
  std::vector<Message> decoded_;
  EventToken loadStarted_ = 0, loadDone_ = 0;
  std::unique_ptr<CallObserver> observer_;
  IncomingFilter* filter_ = nullptr;
  std::vector<std::string> callNames_;
  std::set<std::pair<std::int32_t, std::string>> refusalsLogged_;
};

}  // namespace qm
