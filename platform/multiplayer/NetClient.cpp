#include "platform/multiplayer/NetClient.h"

#include <algorithm>
#include <cstdio>

#include "platform/engine/Log.h"
#include "platform/multiplayer/NetworkView.h"

namespace qm {

namespace {
// A loop between servers, or a hostile one, ends the request rather than
// keeping the client dialling.
constexpr int kMaxRedirects = 3;

// What a redirect may name: a DNS name or an address literal, nothing that
// could read as a path, an option or another scheme.
bool PlausibleHost(std::string_view host) {
  if (host.size() > kMaxHostBytes) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == ':' || c == '[' || c == ']' || c == '_'))
      return false;
  return host.empty() || host.front() != '-';
}

// The room a request that may be redirected is for; none for others.
const std::string* RequestedRoom(const Message& m) {
  if (auto* c = std::get_if<msg::CreateRoom>(&m)) return &c->room;
  if (auto* j = std::get_if<msg::JoinRoom>(&m)) return &j->room;
  if (auto* r = std::get_if<msg::Resume>(&m)) return &r->room;
  return nullptr;
}
// Acknowledgements ride along with other messages at most every half
// second, and go alone only after two: the server forgets what arrived
// within seconds, and a quiet link carries no datagrams of their own.
constexpr double kAckInterval = 0.5;
constexpr double kAckAloneInterval = 2.0;
}  // namespace

NetClient::NetClient(World& world, NetClientOptions options) : world_(world), link_(world, options) {
  loadStarted_ = world_.onSceneLoadStarted.Subscribe([this](const std::string&) {
    held_ = true;
    loadedAt_.reset();
  });
  // A scene's objects start in the frame after its load, after this
  // client's delivery: the map a creation is placed on is built then.
  loadDone_ = world_.onSceneLoaded.Subscribe([this](const std::string&) { loadedAt_ = world_.FrameCount(); });
}

NetClient::~NetClient() {
  world_.onSceneLoadStarted.Unsubscribe(loadStarted_);
  world_.onSceneLoaded.Unsubscribe(loadDone_);
  views_.Detach();
  // A client that ends leaves its room; only a lost link keeps the seat.
  if (InRoom()) {
    Queue(msg::LeaveRoom{});
    link_.Close(reliable_.Take());
  }
}

NetClient* NetClient::Of(World* world) { return world ? world->GetService<NetClient>() : nullptr; }

NetState NetClient::State() const {
  switch (link_.GetPhase()) {
    case NetConnection::Phase::Down: return NetState::Disconnected;
    case NetConnection::Phase::Connecting: return NetState::Connecting;
    case NetConnection::Phase::Up: return roster_.InRoom() ? NetState::InRoom : NetState::Connected;
  }
  return NetState::Disconnected;
}

// ------------------------------------------------------------ connection

void NetClient::Connect(Connector connector, std::string gameVersion) {
  if (!connector) {
    world_.GetLog().Error("Connect needs a way to reach the server.");
    return;
  }
  if (link_.HasConnector() && link_.GetPhase() != NetConnection::Phase::Down) Disconnect();
  link_.Want(std::move(connector), std::move(gameVersion));
  StartConnecting();
}

void NetClient::ClearOutgoing() {
  reliable_.Take();
  unreliable_.Take();
  states_.clear();
}

void NetClient::StartConnecting() {
  ClearOutgoing();
  request_.reset();
  if (!link_.Open()) OnLinkLost("the server cannot be reached");
}

void NetClient::Disconnect() {
  const bool wasUp = link_.GetPhase() != NetConnection::Phase::Down;
  // A client that quits leaves; only a lost link keeps the seat.
  if (InRoom()) Queue(msg::LeaveRoom{});
  link_.Close(reliable_.Take());
  request_.reset();
  resumePending_ = freshResume_ = false;
  LeaveLocally();
  DropSeat();
  if (wasUp) onDisconnected.Invoke(NetDisconnect{DisconnectCause::ClientRequest, "disconnected", false});
}

void NetClient::OnLinkLost(const std::string& message) {
  if (link_.Redirecting()) FailRequest(FailCode::Unavailable, "The server of that room cannot be reached.");
  request_.reset();
  counting_ = false;
  const RoomMember* me = roster_.FindMember(LocalActor());
  const bool seatOver = me && me->inactive && world_.TimeExact() >= me->seatEndsAt;
  const bool keep = seat_ && roster_.InRoom() && seatTtl_ > 0 && link_.Wanted() && !freshResume_ && !seatOver;
  NetDisconnect d = link_.Lost(message);
  d.seatKept = keep && d.willReconnect;
  if (d.seatKept) {
    // The room stays as it was; what was still queued is what the server
    // replays after the resume.
    const bool first = !resumePending_;
    resumePending_ = true;
    if (RoomMember* local = roster_.FindMember(LocalActor()); local && !local->inactive) {
      local->inactive = true;
      local->seatEndsAt = world_.TimeExact() + seatTtl_;
    }
    if (first)
      world_.GetLog().Info("The seat in " + Quote(RoomName()) + " is kept for " + std::to_string(seatTtl_) +
                           " s; it is taken back once the link is.");
  } else {
    const bool wasResuming = resumePending_ && roster_.InRoom();
    resumePending_ = freshResume_ = false;
    LeaveLocally();
    DropSeat();
    if (wasResuming) onResumeFailed.Invoke(NetFailure{FailCode::SeatEnded, "the link did not come back in time"});
  }
  onDisconnected.Invoke(d);
}

void NetClient::SetDisplayName(std::string name) {
  link_.SetDisplayName(CleanName(name));
  if (!IsConnected()) return;
  Queue(msg::SetName{link_.DisplayName()});
  if (RoomMember* me = roster_.FindMember(LocalActor())) me->name = link_.DisplayName();
}

// ------------------------------------------------------------ rooms

void NetClient::CreateRoom(const std::string& name, int maxPlayers, int seatTtl) {
  if (!IsConnected()) {
    world_.GetLog().Error("A room cannot be created before the client is connected.");
    onCreateFailed.Invoke(NetFailure{FailCode::NotConnected, "not connected"});
    return;
  }
  if (name.empty() || name.size() > kMaxNameBytes) {
    world_.GetLog().Error("A room name is 1 to " + std::to_string(kMaxNameBytes) + " bytes long.");
    onCreateFailed.Invoke(NetFailure{FailCode::BadName, "bad room name"});
    return;
  }
  msg::CreateRoom m{name, static_cast<std::uint8_t>(std::clamp(maxPlayers, 0, 255)),
                    static_cast<std::uint32_t>(std::clamp(seatTtl, 0, static_cast<int>(kMaxSeatTtl)))};
  Queue(m);
  request_ = m;
  redirects_ = 0;
}

void NetClient::JoinRoom(const std::string& name) {
  if (!IsConnected()) {
    world_.GetLog().Error("A room cannot be joined before the client is connected.");
    onJoinFailed.Invoke(NetFailure{FailCode::NotConnected, "not connected"});
    return;
  }
  if (name.empty() || name.size() > kMaxNameBytes) {
    onJoinFailed.Invoke(NetFailure{FailCode::NoSuchRoom, "The room " + Quote(name) + " does not exist."});
    return;
  }
  Queue(msg::JoinRoom{name});
  request_ = msg::JoinRoom{name};
  redirects_ = 0;
}

void NetClient::LeaveRoom() {
  if (resumePending_ && roster_.InRoom()) {
    // Given up while the link is away: the server ends the seat in time.
    resumePending_ = freshResume_ = false;
  } else if (!InRoom()) {
    return;
  } else {
    Queue(msg::LeaveRoom{});
  }
  LeaveLocally();
  DropSeat();
  onLeftRoom.Invoke();
}

void NetClient::SetRoomOpen(bool open) {
  if (!IsMasterClient()) {
    world_.GetLog().Error("Only the master client opens or closes the room.");
    return;
  }
  Queue(msg::SetRoomOpen{open});
}

void NetClient::SetRoomProperties(PropertyMap props) {
  if (!RequireRoom("Room properties")) return;
  if (props.empty()) return;
  Queue(msg::SetProperties{std::move(props)});
}

bool NetClient::RequireRoom(std::string_view what) const {
  if (InRoom()) return true;
  if (resumePending_) return false;  // the game plays on while the link is away
  world_.GetLog().Error(std::string(what) + " need the client to be in a room.");
  return false;
}

void NetClient::ResumeSeat(const SeatTicket& seat) {
  if (roster_.InRoom()) {
    world_.GetLog().Error("A seat is taken back from outside a room; this client is in " + Quote(RoomName()) + ".");
    return;
  }
  seat_ = seat;
  resumePending_ = freshResume_ = true;
  onSeatChanged.Invoke();
  if (IsConnected()) SendResume();
}

void NetClient::SendResume() {
  if (!seat_) return;
  const msg::Resume m{seat_->room, seat_->actor, seat_->token, received_, freshResume_};
  Queue(m);
  // The room may live on another server of the service: followed as a join.
  request_ = m;
  redirects_ = 0;
}

void NetClient::DropSeat() {
  if (!seat_) return;
  seat_.reset();
  seatTtl_ = 0;
  onSeatChanged.Invoke();
}

void NetClient::SetMaster(std::int32_t actor) {
  if (actor == MasterActor()) return;
  roster_.SetMaster(actor);
  if (const RoomMember* nm = MasterClient()) {
    RoomMember copy = *nm;
    onMasterSwitched.Invoke(copy);
  }
}

// ------------------------------------------------------------ views

void NetClient::Register(NetworkView& v) {
  if (!views_.Register(v, this))
    world_.GetLog().Error("Two network views have the id " + std::to_string(v.ViewId()) + "; the second is ignored.");
}

GameObject* NetClient::NetworkCreate(std::string_view path, Vec3 position, float rotation) {
  if (!RequireRoom("Network creation")) return nullptr;
  if (!world_.HasTemplate(path)) {
    world_.GetLog().Error("The template '" + std::string(path) + "' cannot be found.");
    return nullptr;
  }
  const std::int32_t first = LocalActor() * kViewIdsPerActor + views_.NextIndex();
  views_.BeginCreation(first, LocalActor(), LocalActor());
  GameObject* obj = world_.Instantiate(path, position, rotation);
  const std::uint32_t count = views_.EndCreation();
  if (!obj) return nullptr;
  if (count == 0 || views_.NextIndex() + static_cast<std::int32_t>(count) >= kViewIdsPerActor) {
    world_.GetLog().Error("The template '" + std::string(path) + "' has no network view; it is not network-created.");
    world_.Destroy(obj);
    return nullptr;
  }
  views_.Advance(static_cast<std::int32_t>(count));
  for (NetworkView* v : obj->GetComponentsInChildren<NetworkView>(true)) v->createdRoot_ = Ref<GameObject>(obj);
  Queue(msg::Create{first, count, std::string(path), position, rotation});
  return obj;
}

void NetClient::CreateRemote(const msg::CreatedFrom& m) {
  if (!InRoom()) return;
  if (FindView(m.firstView)) return;  // already here (a repeated join)
  const std::string what = "The creation of " + Quote(m.path);
  if (!PlausiblePlace(m.position, m.rotation)) return Refuse(MemberOrStranger(m.creator), what, "a creation at a place outside any world");
  if (filter_) {
    World::Scope scope(world_);
    if (std::string why = filter_->CheckCreation(MemberOrStranger(m.creator), m.path, m.position, m.rotation); !why.empty())
      return Refuse(MemberOrStranger(m.creator), what, why);
  }
  views_.BeginCreation(m.firstView, m.creator, m.owner);
  GameObject* obj = world_.Instantiate(m.path, m.position, m.rotation);
  const std::uint32_t count = views_.EndCreation();
  if (!obj) return;
  if (count != m.viewCount)
    world_.GetLog().Error("The template '" + m.path + "' has " + std::to_string(count) + " network views here and " +
                          std::to_string(m.viewCount) + " on its creator.");
  for (NetworkView* v : obj->GetComponentsInChildren<NetworkView>(true)) v->createdRoot_ = Ref<GameObject>(obj);
}

void NetClient::NetworkDestroy(GameObject* obj) {
  if (!obj || !RequireRoom("Network destruction")) return;
  NetworkView* v = obj->GetComponent<NetworkView>();
  if (!v || !v->IsNetworkCreated() || v->CreatedObject() != obj) {
    world_.GetLog().Error("The object '" + obj->name + "' was not network-created; it cannot be network-destroyed.");
    return;
  }
  if (!v->IsMine()) {
    world_.GetLog().Error("The object '" + obj->name + "' is controlled by another member; it is not destroyed.");
    return;
  }
  Queue(msg::Destroy{v->ViewId()});
  DestroyLocal(*v);
}

void NetClient::DestroyLocal(NetworkView& v) {
  GameObject* root = v.CreatedObject();
  if (!root) root = &v.gameObject();
  for (NetworkView* w : root->GetComponentsInChildren<NetworkView>(true)) Unregister(*w);
  world_.Destroy(root);
}

void NetClient::Transfer(NetworkView& v, std::int32_t actor) {
  if (!RequireRoom("Ownership transfer")) return;
  if (!v.IsMine()) {
    world_.GetLog().Error("The view " + std::to_string(v.ViewId()) + " is controlled by another member; it cannot be handed over.");
    return;
  }
  if (!FindMember(actor)) {
    world_.GetLog().Error("The actor " + std::to_string(actor) + " is not in the room.");
    return;
  }
  v.owner_ = actor;
  Queue(msg::Transfer{v.ViewId(), actor});
}

void NetClient::RunCall(NetworkView& v, const RoomMember& sender, RpcTarget target, std::optional<double> relayedAt,
                        const std::string& method, const NetArgs& args) {
  const bool outer = !inCall_;
  RoomMember saved = currentSender_;
  const std::optional<double> savedAt = currentRelayedAt_;
  currentSender_ = sender;
  currentRelayedAt_ = relayedAt;
  inCall_ = true;
  World::Scope scope(world_);
  // The game's own calls pass the same checks as a peer's, so the sender
  // applies exactly what its receivers will.
  const IncomingCall call{v, sender, method, args, target};
  std::string why = filter_ ? filter_->CheckCall(call) : std::string();
  if (why.empty()) why = v.Validate(method, args);
  if (!why.empty()) {
    // The arguments tell an operator what was tried; a long one is cut.
    std::string given;
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::string d = Describe(args[i]);
      if (d.size() > 48) d = d.substr(0, 45) + "...";
      given += (i ? ", " : "") + d;
    }
    Refuse(sender, "The remote call " + Quote(method), why, given);
    currentSender_ = saved;
    currentRelayedAt_ = savedAt;
    inCall_ = !outer;
    return;
  }
  if (filter_) filter_->Accepted(call);
  if (!v.Dispatch(method, args))
    world_.GetLog().Error("The remote call '" + method + "' with " + std::to_string(args.size()) +
                          " arguments has no handler on '" + v.gameObject().name + "'.");
  currentSender_ = saved;
  currentRelayedAt_ = savedAt;
  inCall_ = !outer;
}

void NetClient::Refuse(const RoomMember& sender, const std::string& what, const std::string& reason,
                       const std::string& detail) {
  if (observer_) observer_->Refused(sender.actorNumber, reason);
  // A hostile member repeats itself: one line tells the operator, the
  // counts tell the rest.
  if (!refusalsLogged_.emplace(sender.actorNumber, reason).second) return;
  world_.GetLog().Error(what + " from " + Quote(sender.name) + " (actor " + std::to_string(sender.actorNumber) +
                        ") is dropped: " + reason + (detail.empty() ? "" : " (" + detail + ")") + ".");
}

RoomMember NetClient::MemberOrStranger(std::int32_t actor) const {
  if (const RoomMember* m = FindMember(actor)) return *m;
  return RoomMember{actor, "?", false, {}};
}

void NetClient::SetCallNames(std::vector<std::string> names) {
  if (names.size() > kMaxCallNames) names.resize(kMaxCallNames);
  callNames_ = std::move(names);
}

void NetClient::SendRpc(NetworkView& v, RpcTarget target, std::int32_t actor, std::string_view method, NetArgs args) {
  if (!RequireRoom("Remote calls")) return;
  if (v.ViewId() <= 0) {
    world_.GetLog().Error("The remote call '" + std::string(method) + "' goes through a view with no id.");
    return;
  }
  if (method.empty() || method.size() > kMaxNameBytes || args.size() > kMaxArgs) {
    world_.GetLog().Error("The remote call '" + std::string(method) + "' has a bad name or too many arguments.");
    return;
  }
  const std::string name(method);
  const bool runHere = target == RpcTarget::All || target == RpcTarget::AllBuffered ||
                       (target == RpcTarget::Player && actor == LocalActor());
  const bool sendOn = !(target == RpcTarget::Player && actor == LocalActor());
  if (sendOn) {
    if (observer_)
      for (const RoomMember& m : Members()) {
        const bool reaches = target == RpcTarget::Player ? m.actorNumber == actor : !m.isLocal;
        if (reaches) observer_->CallSent(m.actorNumber, v.ViewId(), name, args);
      }
    const auto listed = std::find(callNames_.begin(), callNames_.end(), name);
    const std::int32_t index = listed == callNames_.end() ? -1 : static_cast<std::int32_t>(listed - callNames_.begin());
    Queue(msg::Rpc{v.ViewId(), target, actor, index < 0 ? name : std::string(), runHere ? args : std::move(args),
                   index});
  }
  if (!runHere) return;
  // The view may go away inside its own handler.
  Ref<Component> alive(&v);
  RoomMember me = LocalMember() ? *LocalMember() : RoomMember{};
  if (alive) RunCall(v, me, target, std::nullopt, name, sendOn ? NetArgs(args) : args);
}

void NetClient::SendState(NetworkView& v, Bytes payload) {
  if (!InRoom() || v.ViewId() <= 0 || payload.size() > kMaxStatePayload) return;
  states_.push_back(msg::State{v.ViewId(), std::move(payload)});
}

// The reliable packet leaves first, so a state queued before this frame's
// destroy or hand-over of its view would reach the server after it, for a
// view the sender no longer controls. Such states are dropped here; so are
// those of objects destroyed this frame, which linger until its end.
void NetClient::QueueStates() {
  if (InRoom()) {
    for (auto& s : states_) {
      NetworkView* v = FindView(s.view);
      if (v && v->IsMine()) Queue(std::move(s), Channel::Unreliable);
    }
  }
  states_.clear();
}

// ------------------------------------------------------------ the frame

// What a sent log may hold before the oldest actions are given up: far
// beyond the few seconds a link takes to be declared lost.
constexpr std::size_t kMaxSentLogBytes = 256 * 1024;

void NetClient::Queue(const Message& m, Channel ch) {
  if (!(ch == Channel::Reliable ? reliable_ : unreliable_).Add(m)) {
    world_.GetLog().Error(std::string("A ") + MsgTypeName(TypeOf(m)) + " message is larger than " +
                          std::to_string(kMaxMessageBytes) + " bytes; it is not sent.");
    return;
  }
  if (ch != Channel::Reliable || !seat_ || !InRoom() || !IsRoomAction(TypeOf(m))) return;
  encoded_.clear();
  EncodeMessage(encoded_, m);
  sentLog_.Append(encoded_);
  sentCount_++;
  if (sentLog_.Bytes() > kMaxSentLogBytes) {
    sentLog_.DropFront(sentLog_.Count() / 2);
    sentHeard_ = sentCount_ - sentLog_.Count();
  }
}

void NetClient::HandleHeard(std::uint32_t count) {
  if (count > sentCount_) {
    world_.GetLog().Error("The server counts more actions of this client than it sent; the count is ignored.");
    return;
  }
  if (count <= sentHeard_) return;
  sentLog_.DropFront(count - sentHeard_);
  sentHeard_ = count;
}

void NetClient::BeginFrame(World&) {
  // The server has given the seat up by now: so does this client.
  if (resumePending_ && roster_.InRoom() && !link_.LinkUp())
    if (const RoomMember* me = roster_.FindMember(LocalActor()); me && me->inactive && world_.TimeExact() >= me->seatEndsAt + 1) {
      resumePending_ = freshResume_ = false;
      world_.GetLog().Info("The seat in " + Quote(RoomName()) + " was not taken back in time.");
      LeaveLocally();
      DropSeat();
      onResumeFailed.Invoke(NetFailure{FailCode::SeatEnded, "the link did not come back in time"});
      onLeftRoom.Invoke();
    }
  if (link_.RetryDue()) {
    world_.GetLog().Info("Reconnecting to the server.");
    StartConnecting();
  }
  Poll();
  if (!held_) Deliver();
}

void NetClient::Poll() {
  decoded_.clear();
  const bool lost = link_.Poll(decoded_);
  const double now = world_.TimeExact();
  for (auto& m : decoded_) {
    // Counted as they arrive, as the server counts what it sends.
    if (std::holds_alternative<msg::Joined>(m)) {
      received_ = acked_ = 0;
      counting_ = true;
      nextAck_ = now + kAckInterval;
    } else if (std::holds_alternative<msg::Resumed>(m)) {
      counting_ = true;
    } else if (std::holds_alternative<msg::Welcome>(m)) {
      counting_ = false;
    } else if (counting_ && !std::holds_alternative<msg::StateFrom>(m)) {
      ++received_;
    }
    // Stale positions are worth nothing after a scene load.
    if (held_ && std::holds_alternative<msg::StateFrom>(m)) continue;
    incoming_.push_back({std::move(m), now});
  }
  if (!lost) return;
  // What arrived before the loss is still delivered.
  Deliver();
  OnLinkLost("the connection was lost");
}

void NetClient::Deliver() {
  while (!incoming_.empty() && !held_) {
    Incoming in = std::move(incoming_.front());
    incoming_.pop_front();
    Handle(in);
    // A call that started a scene load holds the rest for the new scene.
    if (world_.SceneLoadPending()) held_ = true;
  }
}

void NetClient::EndFrame(World&) {
  if (loadedAt_ && world_.FrameCount() > *loadedAt_) {
    loadedAt_.reset();
    held_ = false;
  }
  if (link_.Redirecting() && !link_.LinkUp()) {
    // Kept for the room's own server; what is unreliable is stale by then.
    unreliable_.Take();
    states_.clear();
    return;
  }
  if (!link_.LinkUp()) return ClearOutgoing();
  if (counting_ && InRoom() && received_ != acked_ && world_.TimeExact() >= nextAck_ &&
      (!reliable_.Empty() || world_.TimeExact() >= nextAck_ + kAckAloneInterval - kAckInterval)) {
    Queue(msg::Ack{received_});
    acked_ = received_;
    nextAck_ = world_.TimeExact() + kAckInterval;
  }
  QueueStates();
  link_.Send(reliable_.Take(), unreliable_.Take());
}

// ------------------------------------------------------------ incoming

void NetClient::Handle(Incoming& in) {
  Message& m = in.message;
  struct ReplayStep {
    NetClient* c;
    ~ReplayStep() {
      if (c && --c->replayLeft_ == 0) c->SetMaster(c->masterAfterReplay_);
    }
  } replayStep{replayLeft_ > 0 && !std::holds_alternative<msg::StateFrom>(m) ? this : nullptr};
  if (auto* w = std::get_if<msg::Welcome>(&m)) {
    const bool redirected = link_.Redirecting();
    link_.Welcomed(w->userId);
    // The game hears of the link once the seat is settled either way; a
    // redirected link carried the resume in its first packet.
    if (resumePending_) {
      if (!redirected) SendResume();
      return;
    }
    if (!redirected) onConnected.Invoke();  // after a redirect the game was connected all along
  } else if (auto* r = std::get_if<msg::Refused>(&m)) {
    link_.RefusedBy(r->code, r->message);
  } else if (auto* cf = std::get_if<msg::CreateFailed>(&m)) {
    request_.reset();
    onCreateFailed.Invoke(NetFailure{cf->code, cf->message});
  } else if (auto* jf = std::get_if<msg::JoinFailed>(&m)) {
    request_.reset();
    onJoinFailed.Invoke(NetFailure{jf->code, jf->message});
  } else if (auto* j = std::get_if<msg::Joined>(&m)) {
    request_.reset();
    HandleJoined(*j);
  } else if (auto* rd = std::get_if<msg::Redirect>(&m)) {
    FollowRedirect(*rd);
  } else if (auto* rs = std::get_if<msg::Resumed>(&m)) {
    HandleResumed(*rs);
  } else if (auto* rf = std::get_if<msg::ResumeFailed>(&m)) {
    HandleResumeFailed(*rf);
  } else if (!InRoom()) {
    return;  // room traffic after a local leave
  } else if (auto* mj = std::get_if<msg::MemberJoined>(&m)) {
    RoomMember rm{mj->member.actor, CleanName(mj->member.name), false, mj->member.userId, false, 0};
    onMemberJoined.Invoke(roster_.Add(rm));
  } else if (auto* ml = std::get_if<msg::MemberLeft>(&m)) {
    HandleMemberLeft(*ml);
  } else if (auto* h = std::get_if<msg::Heard>(&m)) {
    HandleHeard(h->count);
  } else if (auto* mi = std::get_if<msg::MemberInactive>(&m)) {
    HandleMemberInactive(*mi);
  } else if (auto* mres = std::get_if<msg::MemberResumed>(&m)) {
    HandleMemberResumed(*mres);
  } else if (auto* mr = std::get_if<msg::MemberRenamed>(&m)) {
    if (RoomMember* mem = roster_.FindMember(mr->actor)) {
      mem->name = CleanName(mr->name);
      RoomMember copy = *mem;
      onMemberRenamed.Invoke(copy);
    }
  } else if (auto* p = std::get_if<msg::Properties>(&m)) {
    std::vector<std::string> keys;
    World::Scope scope(world_);
    for (auto& [k, v] : p->props) {
      if (filter_)
        if (std::string why = filter_->CheckProperty(p->setter, k, v); !why.empty()) {
          Refuse(MemberOrStranger(p->setter), "The room property " + Quote(k), why);
          continue;
        }
      roster_.SetProperty(k, v);
      keys.push_back(k);
    }
    if (!keys.empty()) onPropertiesChanged.Invoke(keys);
  } else if (auto* rpc = std::get_if<msg::RpcFrom>(&m)) {
    if (rpc->methodIndex >= 0) {
      if (static_cast<std::size_t>(rpc->methodIndex) >= callNames_.size())
        return Refuse(MemberOrStranger(rpc->sender), "The remote call #" + std::to_string(rpc->methodIndex),
                      "no call of this game has that index");
      rpc->method = callNames_[static_cast<std::size_t>(rpc->methodIndex)];
    }
    if (observer_) observer_->CallReceived(rpc->sender, rpc->view, rpc->method, rpc->args);
    NetworkView* v = FindView(rpc->view);
    const RoomMember* sender = FindMember(rpc->sender);
    if (!v || !sender) {
      if (observer_) observer_->CallDropped();  // not here (any more)
      return;
    }
    RoomMember s = *sender;
    RunCall(*v, s, rpc->target, rpc->atMs / 1000.0, rpc->method, rpc->args);
  } else if (auto* c = std::get_if<msg::CreatedFrom>(&m)) {
    CreateRemote(*c);
  } else if (auto* d = std::get_if<msg::DestroyedFrom>(&m)) {
    if (NetworkView* v = FindView(d->view)) DestroyLocal(*v);
  } else if (auto* o = std::get_if<msg::OwnerChanged>(&m)) {
    if (NetworkView* v = FindView(o->view)) v->owner_ = o->newOwner;
  } else if (auto* s = std::get_if<msg::StateFrom>(&m)) {
    if (NetworkView* v = FindView(s->view)) v->ReceiveState(s->payload, in.arrival);
  }
}

void NetClient::FailRequest(FailCode code, const std::string& message) {
  if (!request_) return;
  const bool create = std::holds_alternative<msg::CreateRoom>(*request_);
  const bool resume = std::holds_alternative<msg::Resume>(*request_);
  request_.reset();
  world_.GetLog().Error(message);
  if (resume) HandleResumeFailed(msg::ResumeFailed{code, message});
  else if (create) onCreateFailed.Invoke(NetFailure{code, message});
  else onJoinFailed.Invoke(NetFailure{code, message});
}

void NetClient::FollowRedirect(const msg::Redirect& r) {
  const std::string* asked = request_ ? RequestedRoom(*request_) : nullptr;
  if (!asked || CleanName(*asked) != CleanName(r.room)) {
    world_.GetLog().Error("The server redirected a request for " + Quote(CleanName(r.room)) +
                          " this client did not make; ignored.");
    return;
  }
  const std::string room = *asked;
  if (++redirects_ > kMaxRedirects)
    return FailRequest(FailCode::Unavailable,
                       "The servers kept sending the request for the room " + Quote(room) + " elsewhere; it is given up.");
  if (!PlausibleHost(r.host) || r.port == 0 || r.port > 65535 || r.webPort > 65535)
    return FailRequest(FailCode::Unavailable, "The server sent the request for the room " + Quote(room) +
                                                  " to an address this client does not use.");
  if (!link_.Redirect(r.host, static_cast<std::uint16_t>(r.port), static_cast<std::uint16_t>(r.webPort),
                      reliable_.Take(), *request_))
    return FailRequest(FailCode::Unavailable,
                       "The room " + Quote(room) + " lives on another server, which this client cannot reach.");
  world_.GetLog().Info("The room " + Quote(room) + " lives on " + (r.host.empty() ? std::string("port ") : r.host + ":") +
                       std::to_string(r.port) + "; going there.");
  // What the old link still had is of the room this client is leaving.
  incoming_.clear();
}

// Properties are reported before the joined notice, so a listener of
// onJoined reads a complete room.
void NetClient::HandleJoined(const msg::Joined& j) {
  if (InRoom()) LeaveLocally(false);
  const bool resumed = freshResume_ && seat_ && j.room == seat_->room && j.localActor == seat_->actor;
  freshResume_ = false;
  replayLeft_ = 0;
  roster_.Enter(j, world_.TimeExact());
  views_.ResetIndex();
  sentLog_.Clear();
  sentCount_ = sentHeard_ = 0;
  seatTtl_ = j.seatTtl;
  if (!j.seatToken.empty()) {
    seat_ = SeatTicket{j.room, j.localActor, j.seatToken};
    onSeatChanged.Invoke();
  } else {
    DropSeat();
  }
  if (!roster_.Properties().empty()) {
    std::vector<std::string> keys;
    for (auto& [k, v] : roster_.Properties()) keys.push_back(k);
    onPropertiesChanged.Invoke(keys);
  }
  if (j.created) onRoomCreated.Invoke();
  onJoined.Invoke();
  if (resumed) onResumed.Invoke();
}

// What the client missed follows as late messages; the roster and views
// are as they were when the link went.
void NetClient::HandleResumed(const msg::Resumed& r) {
  request_.reset();
  if (!resumePending_ || !seat_ || r.room != seat_->room || r.actor != seat_->actor) {
    world_.GetLog().Error("The server gave back a seat this client did not ask for; it is ignored.");
    return;
  }
  resumePending_ = false;
  seat_->token = r.token;
  onSeatChanged.Invoke();
  if (freshResume_) return onConnected.Invoke();  // the room follows as a Joined
  if (RoomMember* me = roster_.FindMember(LocalActor())) me->inactive = false;
  // What the server did not take before the link went is sent again, in
  // order, ahead of anything new.
  HandleHeard(r.heard);
  const std::uint32_t again = r.heard >= sentHeard_ ? sentLog_.Count() : 0;
  if (again) sentLog_.ForEach([this](std::span<const std::uint8_t> e) { reliable_.AddEncoded(e); });
  world_.GetLog().Info("The seat in " + Quote(RoomName()) + " is back; " + std::to_string(r.replayed) +
                       " missed messages follow, " + std::to_string(again) + " of this client's are sent again.");
  replayLeft_ = r.replayed;
  masterAfterReplay_ = r.master;
  if (replayLeft_ == 0) SetMaster(r.master);
  onConnected.Invoke();
  onResumed.Invoke();
}

void NetClient::HandleResumeFailed(const msg::ResumeFailed& f) {
  request_.reset();
  if (!resumePending_) return;
  world_.GetLog().Info("The seat could not be taken back: " + f.message);
  resumePending_ = freshResume_ = false;
  const bool wasIn = roster_.InRoom();
  LeaveLocally();
  DropSeat();
  onResumeFailed.Invoke(NetFailure{f.code, f.message});
  if (wasIn) onLeftRoom.Invoke();
  onConnected.Invoke();
}

// Its views and objects stay; the master role may have passed.
void NetClient::HandleMemberInactive(const msg::MemberInactive& m) {
  RoomMember* mem = roster_.FindMember(m.actor);
  if (!mem) return;
  const bool self = m.actor == LocalActor();
  if (!self) {
    mem->inactive = true;
    mem->seatEndsAt = world_.TimeExact() + m.msLeft / 1000.0;
  }
  RoomMember copy = *mem;
  SetMaster(m.newMaster);
  if (!self) onMemberInactive.Invoke(copy);
}

void NetClient::HandleMemberResumed(const msg::MemberResumed& m) {
  RoomMember* mem = roster_.FindMember(m.actor);
  if (!mem) return;
  mem->inactive = false;
  mem->seatEndsAt = 0;
  RoomMember copy = *mem;
  SetMaster(m.master);
  onMemberResumed.Invoke(copy);
}

// The server removed the leaver's objects just before this message; the
// views it owned fall back to their creators (or the master client).
void NetClient::HandleMemberLeft(const msg::MemberLeft& m) {
  RoomMember gone;
  if (!roster_.Remove(m.actor, gone)) return;
  for (auto& [id, v] : views_.All())
    if (v->owner_ == m.actor) v->owner_ = v->IsSceneView() ? 0 : v->creator_;
  SetMaster(m.newMaster);
  onMemberLeft.Invoke(gone);
}

void NetClient::LeaveLocally(bool dropQueued) {
  replayLeft_ = 0;
  std::vector<NetworkView*> created;
  for (auto& [id, v] : views_.All()) {
    if (v->IsNetworkCreated()) created.push_back(v);
    else v->owner_ = 0;
  }
  for (NetworkView* v : created)
    if (v->registered_) DestroyLocal(*v);
  if (dropQueued) incoming_.clear();
  refusalsLogged_.clear();  // actor numbers belong to the room
  roster_.Clear();
  counting_ = false;
}

}  // namespace qm
