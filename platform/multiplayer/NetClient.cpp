#include "platform/multiplayer/NetClient.h"

#include <algorithm>
#include <cstdio>

#include "platform/multiplayer/NetworkView.h"

namespace qm {

namespace {
std::string Quote(std::string_view s) { return "'" + std::string(s) + "'"; }
}  // namespace

void CallTally::Add(std::int32_t view, std::string_view method, const NetArgs& args) {
  // FNV-1a over the call, folded into a digest that depends on the order.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(static_cast<std::uint32_t>(view) >> (8 * i)));
  for (char c : method) mix(static_cast<std::uint8_t>(c));
  for (const NetValue& a : args) mix(static_cast<std::uint8_t>(a.index() + 1));
  earlier_[count % kHistory] = digest;
  digest = digest * 0x9E3779B97F4A7C15ull + h;
  ++count;
}

std::optional<std::uint64_t> CallTally::DigestAt(std::uint64_t n) const {
  if (n == count) return digest;
  if (n > count || count - n > kHistory) return std::nullopt;
  return earlier_[n % kHistory];
}

NetClient::NetClient(World& world, NetClientOptions options) : world_(world), options_(options) {
  backoff_ = options_.reconnectFirstDelay;
  loadStarted_ = world_.onSceneLoadStarted.Subscribe([this](const std::string&) { held_ = true; });
  loadDone_ = world_.onSceneLoaded.Subscribe([this](const std::string&) { held_ = false; });
}

NetClient::~NetClient() {
  world_.onSceneLoadStarted.Unsubscribe(loadStarted_);
  world_.onSceneLoaded.Unsubscribe(loadDone_);
  for (auto& [id, v] : views_) v->registered_ = false, v->client_ = nullptr;
  if (transport_ && linkUp_) {
    transport_->Disconnect(kServerPeer);
    transport_->Flush();
  }
}

NetClient* NetClient::Of(World* world) { return world ? world->GetService<NetClient>() : nullptr; }

TransportStats NetClient::Stats() const { return transport_ ? transport_->Stats() : TransportStats{}; }

// ------------------------------------------------------------ connection

void NetClient::Connect(Connector connector, std::string gameVersion) {
  if (!connector) {
    world_.GetLog().Error("Connect needs a way to reach the server.");
    return;
  }
  if (transport_) Disconnect();
  connector_ = std::move(connector);
  gameVersion_ = std::move(gameVersion);
  wantConnected_ = true;
  refusedForGood_ = false;
  backoff_ = options_.reconnectFirstDelay;
  StartConnecting();
}

void NetClient::StartConnecting() {
  state_ = NetState::Connecting;
  linkUp_ = false;
  refusal_.clear();
  reliable_.Take();
  unreliable_.Take();
  states_.clear();
  transport_ = connector_();
  if (!transport_) OnLinkLost("the server cannot be reached");
}

void NetClient::Disconnect() {
  const bool wasUp = state_ != NetState::Disconnected;
  wantConnected_ = false;
  if (transport_) {
    if (linkUp_) {
      for (auto& p : reliable_.Take()) transport_->Send(kServerPeer, Channel::Reliable, p);
      transport_->Disconnect(kServerPeer);
      transport_->Flush();
    }
    transport_.reset();
  }
  linkUp_ = false;
  LeaveLocally();
  state_ = NetState::Disconnected;
  if (wasUp) onDisconnected.Invoke(NetDisconnect{DisconnectCause::ClientRequest, "disconnected", false});
}

void NetClient::OnLinkLost(const std::string& message) {
  const bool everConnected = state_ == NetState::Connected || state_ == NetState::InRoom;
  linkUp_ = false;
  LeaveLocally();
  state_ = NetState::Disconnected;
  NetDisconnect d;
  d.cause = !refusal_.empty() ? DisconnectCause::Refused
            : everConnected   ? DisconnectCause::ConnectionLost
                              : DisconnectCause::ConnectFailed;
  d.message = refusal_.empty() ? message : refusal_;
  d.willReconnect = wantConnected_ && options_.reconnect && !refusedForGood_;
  if (d.cause == DisconnectCause::ConnectionLost) {
    linkLost_ = true;
    lastLoss_ = d;
  }
  if (d.willReconnect) {
    retryAt_ = world_.TimeExact() + backoff_;
    char delay[32];
    std::snprintf(delay, sizeof delay, "%g", backoff_);
    world_.GetLog().Info("Connection lost (" + d.message + "); retrying in " + delay + " s.");
    backoff_ = std::min(backoff_ * 2, options_.reconnectMaxDelay);
  } else {
    world_.GetLog().Info("Connection lost (" + d.message + ").");
  }
  onDisconnected.Invoke(d);
}

void NetClient::SetDisplayName(std::string name) {
  displayName_ = CleanName(name);
  if (!IsConnected()) return;
  Queue(msg::SetName{displayName_});
  for (auto& m : members_)
    if (m.isLocal) m.name = displayName_;
}

// ------------------------------------------------------------ rooms

void NetClient::CreateRoom(const std::string& name, int maxPlayers) {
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
  Queue(msg::CreateRoom{name, static_cast<std::uint8_t>(std::clamp(maxPlayers, 0, 255))});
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
}

void NetClient::LeaveRoom() {
  if (!InRoom()) return;
  Queue(msg::LeaveRoom{});
  LeaveLocally();
  state_ = NetState::Connected;
  onLeftRoom.Invoke();
}

void NetClient::SetRoomOpen(bool open) {
  if (!IsMasterClient()) {
    world_.GetLog().Error("Only the master client opens or closes the room.");
    return;
  }
  Queue(msg::SetRoomOpen{open});
}

const RoomMember* NetClient::FindMember(std::int32_t actor) const {
  if (actor == 0) return nullptr;
  auto it = std::lower_bound(members_.begin(), members_.end(), actor,
                             [](const RoomMember& m, std::int32_t a) { return m.actorNumber < a; });
  return it != members_.end() && it->actorNumber == actor ? &*it : nullptr;
}

void NetClient::SetRoomProperties(PropertyMap props) {
  if (!RequireRoom("Room properties")) return;
  if (props.empty()) return;
  Queue(msg::SetProperties{std::move(props)});
}

const NetValue* NetClient::RoomProperty(std::string_view key) const {
  auto it = props_.find(key);
  return it == props_.end() ? nullptr : &it->second;
}

bool NetClient::RequireRoom(std::string_view what) const {
  if (InRoom()) return true;
  world_.GetLog().Error(std::string(what) + " need the client to be in a room.");
  return false;
}

// ------------------------------------------------------------ views

void NetClient::ClaimCreationId(NetworkView& v) {
  if (!creation_.active) return;
  v.viewId_ = creation_.nextId++;
  v.creator_ = creation_.creator;
  v.owner_ = creation_.owner;
  creation_.assigned++;
}

void NetClient::Register(NetworkView& v) {
  if (v.viewId_ <= 0) return;
  v.client_ = this;
  if (creation_.active && v.creator_ == creation_.creator && !v.createdRoot_) v.createdRoot_ = creation_.root;
  auto [it, fresh] = views_.emplace(v.viewId_, &v);
  if (!fresh && it->second != &v) {
    world_.GetLog().Error("Two network views have the id " + std::to_string(v.viewId_) + "; the second is ignored.");
    return;
  }
  v.registered_ = true;
}

void NetClient::Unregister(NetworkView& v) {
  auto it = views_.find(v.viewId_);
  if (it != views_.end() && it->second == &v) views_.erase(it);
  v.registered_ = false;
}

NetworkView* NetClient::FindView(std::int32_t viewId) const {
  auto it = views_.find(viewId);
  return it == views_.end() ? nullptr : it->second;
}

std::size_t NetClient::LiveCreations(std::int32_t creator) const {
  std::size_t n = 0;
  for (auto& [id, v] : views_)
    n += v->creator_ == creator && v->CreatedObject() == &v->gameObject() && !v->gameObject().removed();
  return n;
}

GameObject* NetClient::NetworkCreate(std::string_view path, Vec3 position, float rotation) {
  if (!RequireRoom("Network creation")) return nullptr;
  if (!world_.HasTemplate(path)) {
    world_.GetLog().Error("The template '" + std::string(path) + "' cannot be found.");
    return nullptr;
  }
  const std::int32_t first = localActor_ * kViewIdsPerActor + nextViewIndex_;
  creation_ = Creation{true, first, localActor_, localActor_, 0, {}};
  GameObject* obj = world_.Instantiate(path, position, rotation);
  const std::uint32_t count = creation_.assigned;
  creation_ = Creation{};
  if (!obj) return nullptr;
  if (count == 0 || nextViewIndex_ + static_cast<std::int32_t>(count) >= kViewIdsPerActor) {
    world_.GetLog().Error("The template '" + std::string(path) + "' has no network view; it is not network-created.");
    world_.Destroy(obj);
    return nullptr;
  }
  nextViewIndex_ += static_cast<std::int32_t>(count);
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
  creation_ = Creation{true, m.firstView, m.creator, m.owner, 0, {}};
  GameObject* obj = world_.Instantiate(m.path, m.position, m.rotation);
  const std::uint32_t count = creation_.assigned;
  creation_ = Creation{};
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

void NetClient::RunCall(NetworkView& v, const RoomMember& sender, const std::string& method, const NetArgs& args) {
  const bool outer = !inCall_;
  RoomMember saved = currentSender_;
  currentSender_ = sender;
  inCall_ = true;
  World::Scope scope(world_);
  // The game's own calls pass the same checks as a peer's, so the sender
  // applies exactly what its receivers will.
  const IncomingCall call{v, sender, method, args};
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
    inCall_ = !outer;
    return;
  }
  if (filter_) filter_->Accepted(call);
  if (!v.Dispatch(method, args))
    world_.GetLog().Error("The remote call '" + method + "' with " + std::to_string(args.size()) +
                          " arguments has no handler on '" + v.gameObject().name + "'.");
  currentSender_ = saved;
  inCall_ = !outer;
}

void NetClient::Refuse(const RoomMember& sender, const std::string& what, const std::string& reason,
                       const std::string& detail) {
  calls_.refused++;
  calls_.refusedBy[reason]++;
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
                       (target == RpcTarget::Player && actor == localActor_);
  const bool sendOn = !(target == RpcTarget::Player && actor == localActor_);
  if (sendOn) {
    for (const RoomMember& m : members_) {
      const bool reaches = target == RpcTarget::Player ? m.actorNumber == actor : !m.isLocal;
      if (reaches) calls_.sentTo[m.actorNumber].Add(v.ViewId(), name, args);
    }
    Queue(msg::Rpc{v.ViewId(), target, actor, name, runHere ? args : std::move(args)});
  }
  if (!runHere) return;
  // The view may go away inside its own handler.
  Ref<Component> alive(&v);
  RoomMember me = LocalMember() ? *LocalMember() : RoomMember{};
  if (alive) RunCall(v, me, name, sendOn ? NetArgs(args) : args);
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

void NetClient::Queue(const Message& m, Channel ch) {
  if (!(ch == Channel::Reliable ? reliable_ : unreliable_).Add(m))
    world_.GetLog().Error(std::string("A ") + MsgTypeName(TypeOf(m)) + " message is larger than " +
                          std::to_string(kMaxMessageBytes) + " bytes; it is not sent.");
}

void NetClient::BeginFrame(World&) {
  if (!transport_ && wantConnected_ && !refusedForGood_ && state_ == NetState::Disconnected &&
      options_.reconnect && world_.TimeExact() >= retryAt_) {
    world_.GetLog().Info("Reconnecting to the server.");
    StartConnecting();
  }
  Poll();
  if (!held_) Deliver();
}

void NetClient::Poll() {
  if (!transport_) return;
  events_.clear();
  transport_->Poll(events_);
  const double now = world_.TimeExact();
  bool lost = false;
  for (auto& ev : events_) {
    if (ev.kind == TransportEvent::Kind::Connected) {
      linkUp_ = true;
      // The handshake leaves before anything else of this link.
      PacketWriter hello;
      hello.Add(msg::Hello{gameVersion_, displayName_});
      for (auto& p : hello.Take()) transport_->Send(kServerPeer, Channel::Reliable, p);
      transport_->Flush();
      continue;
    }
    if (ev.kind == TransportEvent::Kind::Disconnected) {
      lost = true;
      break;
    }
    decoded_.clear();
    PacketError err = DecodePacket(ev.data, decoded_);
    if (err != PacketError::None) {
      world_.GetLog().Error("A packet from the server was malformed; it is dropped.");
      continue;
    }
    for (auto& m : decoded_) {
      // Stale positions are worth nothing after a scene load.
      if (held_ && std::holds_alternative<msg::StateFrom>(m)) continue;
      incoming_.push_back({std::move(m), now});
    }
  }
  if (!lost) return;
  // What arrived before the loss is still delivered.
  Deliver();
  transport_.reset();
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
  if (!transport_ || !linkUp_) {
    reliable_.Take();
    unreliable_.Take();
    states_.clear();
    return;
  }
  QueueStates();
  for (auto& p : reliable_.Take()) transport_->Send(kServerPeer, Channel::Reliable, p);
  for (auto& p : unreliable_.Take()) transport_->Send(kServerPeer, Channel::Unreliable, p);
  transport_->Flush();
}

// ------------------------------------------------------------ incoming

void NetClient::Handle(Incoming& in) {
  Message& m = in.message;
  if (auto* w = std::get_if<msg::Welcome>(&m)) {
    userId_ = w->userId;
    state_ = NetState::Connected;
    backoff_ = options_.reconnectFirstDelay;
    linkLost_ = false;
    onConnected.Invoke();
  } else if (auto* r = std::get_if<msg::Refused>(&m)) {
    refusal_ = r->message;
    refusedForGood_ = r->code == FailCode::ProtocolMismatch || r->code == FailCode::VersionMismatch;
    world_.GetLog().Error("The server refused the connection: " + r->message);
  } else if (auto* cf = std::get_if<msg::CreateFailed>(&m)) {
    onCreateFailed.Invoke(NetFailure{cf->code, cf->message});
  } else if (auto* jf = std::get_if<msg::JoinFailed>(&m)) {
    onJoinFailed.Invoke(NetFailure{jf->code, jf->message});
  } else if (auto* j = std::get_if<msg::Joined>(&m)) {
    HandleJoined(*j);
  } else if (!InRoom()) {
    return;  // room traffic after a local leave
  } else if (auto* mj = std::get_if<msg::MemberJoined>(&m)) {
    RoomMember rm{mj->member.actor, CleanName(mj->member.name), false, mj->member.userId};
    auto pos = std::lower_bound(members_.begin(), members_.end(), rm.actorNumber,
                                [](const RoomMember& a, std::int32_t n) { return a.actorNumber < n; });
    members_.insert(pos, rm);
    onMemberJoined.Invoke(rm);
  } else if (auto* ml = std::get_if<msg::MemberLeft>(&m)) {
    HandleMemberLeft(*ml);
  } else if (auto* mr = std::get_if<msg::MemberRenamed>(&m)) {
    for (auto& mem : members_)
      if (mem.actorNumber == mr->actor) {
        mem.name = CleanName(mr->name);
        onMemberRenamed.Invoke(mem);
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
      props_[k] = v;
      keys.push_back(k);
    }
    if (!keys.empty()) onPropertiesChanged.Invoke(keys);
  } else if (auto* rpc = std::get_if<msg::RpcFrom>(&m)) {
    calls_.receivedFrom[rpc->sender].Add(rpc->view, rpc->method, rpc->args);
    NetworkView* v = FindView(rpc->view);
    const RoomMember* sender = FindMember(rpc->sender);
    if (!v || !sender) {
      calls_.dropped++;  // not here (any more)
      return;
    }
    RoomMember s = *sender;
    RunCall(*v, s, rpc->method, rpc->args);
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

// Properties are reported before the joined notice, so a listener of
// onJoined reads a complete room.
void NetClient::HandleJoined(const msg::Joined& j) {
  if (InRoom()) LeaveLocally(false);
  state_ = NetState::InRoom;
  roomName_ = j.room;
  maxPlayers_ = j.maxPlayers;
  localActor_ = j.localActor;
  masterActor_ = j.master;
  nextViewIndex_ = 1;
  members_.clear();
  for (auto& mi : j.members) members_.push_back({mi.actor, CleanName(mi.name), mi.actor == j.localActor, mi.userId});
  std::sort(members_.begin(), members_.end(),
            [](const RoomMember& a, const RoomMember& b) { return a.actorNumber < b.actorNumber; });
  props_ = j.props;
  if (!props_.empty()) {
    std::vector<std::string> keys;
    for (auto& [k, v] : props_) keys.push_back(k);
    onPropertiesChanged.Invoke(keys);
  }
  if (j.created) onRoomCreated.Invoke();
  onJoined.Invoke();
}

// The server removed the leaver's objects just before this message; the
// views it owned fall back to their creators (or the master client).
void NetClient::HandleMemberLeft(const msg::MemberLeft& m) {
  const RoomMember* found = FindMember(m.actor);
  if (!found) return;
  RoomMember gone = *found;
  std::erase_if(members_, [&m](const RoomMember& r) { return r.actorNumber == m.actor; });
  for (auto& [id, v] : views_)
    if (v->owner_ == m.actor) v->owner_ = v->IsSceneView() ? 0 : v->creator_;
  const bool switched = m.newMaster != masterActor_;
  masterActor_ = m.newMaster;
  if (switched) {
    if (const RoomMember* nm = MasterClient()) {
      RoomMember copy = *nm;
      onMasterSwitched.Invoke(copy);
    }
  }
  onMemberLeft.Invoke(gone);
}

void NetClient::LeaveLocally(bool dropQueued) {
  std::vector<NetworkView*> created;
  for (auto& [id, v] : views_) {
    if (v->IsNetworkCreated()) created.push_back(v);
    else v->owner_ = 0;
  }
  for (NetworkView* v : created)
    if (v->registered_) DestroyLocal(*v);
  if (dropQueued) incoming_.clear();
  refusalsLogged_.clear();  // actor numbers belong to the room
  members_.clear();
  props_.clear();
  roomName_.clear();
  localActor_ = masterActor_ = 0;
  maxPlayers_ = 0;
  if (state_ == NetState::InRoom) state_ = NetState::Connected;
}

}  // namespace qm
