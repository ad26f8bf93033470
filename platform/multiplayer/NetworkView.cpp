#include "platform/multiplayer/NetworkView.h"

#include "platform/engine/World.h"
#include "platform/multiplayer/NetClient.h"

namespace qm {

NetworkView::NetworkView() {
  // A network creation hands out ids as views are made, so that the ids
  // are set before any component of the new object wakes.
  if (NetClient* c = NetClient::Of(World::Current())) c->ClaimCreationId(*this);
}

NetworkView::~NetworkView() {
  if (registered_ && client_) client_->Unregister(*this);
}

NetClient* NetworkView::Client() const { return client_ ? client_ : NetClient::Of(&world()); }

void NetworkView::Awake() {
  client_ = NetClient::Of(&world());
  if (client_ && viewId_ > 0) client_->Register(*this);
}

void NetworkView::OnDestroy() {
  if (registered_ && client_) client_->Unregister(*this);
}

void NetworkView::SetSceneViewId(std::int32_t id) {
  if (id <= 0 || id >= kViewIdsPerActor) {
    LogError("A scene view id is between 1 and " + std::to_string(kViewIdsPerActor - 1) + ", not " + std::to_string(id) + ".");
    return;
  }
  if (registered_ && client_) client_->Unregister(*this);
  viewId_ = id;
  owner_ = 0;
  creator_ = 0;
  if (client_) client_->Register(*this);
}

// A room kept for a lost link is still the room: what others own stays
// theirs while this client waits to take its seat back, so it does not
// run their characters as its own meanwhile.
std::int32_t NetworkView::OwnerActor() const {
  NetClient* c = Client();
  if (!c || !c->Roster().InRoom()) return owner_;
  if (owner_ != 0 && c->FindMember(owner_)) return owner_;
  return c->MasterActor();
}

bool NetworkView::IsMine() const {
  NetClient* c = Client();
  if (!c || !c->Roster().InRoom()) return true;
  return OwnerActor() == c->LocalActor();
}

void NetworkView::Off(Component* component) {
  std::erase_if(handlers_, [component](const Handler& h) { return h.owner.Get() == component || !h.owner; });
  std::erase_if(checks_, [component](const Validator& c) { return c.owner.Get() == component || !c.owner; });
}

namespace {
template <class K>
bool KindsMatch(const K& kinds, const NetArgs& args) {
  if (kinds.size() != args.size()) return false;
  for (std::size_t k = 0; k < kinds.size(); ++k)
    if (kinds[k] != KindOf(args[k])) return false;
  return true;
}
}  // namespace

std::string NetworkView::Validate(const std::string& method, const NetArgs& args) const {
  for (const Validator& c : checks_) {
    if (c.name != method || !c.owner || !KindsMatch(c.kinds, args)) continue;
    std::string why = c.check(args);
    if (!why.empty()) return why;
  }
  return {};
}

void NetworkView::SendRpc(std::string_view method, RpcTarget target, std::int32_t actor, NetArgs args) {
  NetClient* c = Client();
  if (!c) {
    LogError("The remote call '" + std::string(method) + "' needs a NetClient in the world.");
    return;
  }
  c->SendRpc(*this, target, actor, method, std::move(args));
}

void NetworkView::TransferOwnership(std::int32_t actor) {
  if (NetClient* c = Client()) c->Transfer(*this, actor);
}

const RoomMember* NetworkView::Sender() const {
  NetClient* c = Client();
  return c ? c->CurrentSender() : nullptr;
}

std::optional<double> NetworkView::RelayedAt() const {
  NetClient* c = Client();
  return c ? c->CurrentRelayedAt() : std::nullopt;
}

bool NetworkView::Dispatch(const std::string& method, const NetArgs& args) {
  bool matched = false;
  // Handlers may register or remove others while they run.
  const std::size_t n = handlers_.size();
  for (std::size_t i = 0; i < n && i < handlers_.size(); ++i) {
    if (handlers_[i].name != method || !handlers_[i].owner) continue;
    if (!KindsMatch(handlers_[i].kinds, args)) continue;
    matched = true;
    auto call = handlers_[i].call;  // the list may change during the call
    call(args);
  }
  return matched;
}

void NetworkView::SetStateReceiver(Component* owner, StateReceiver fn) {
  stateOwner_ = Ref<Component>(owner);
  stateReceiver_ = std::move(fn);
}

void NetworkView::SendState(Bytes payload) {
  if (NetClient* c = Client()) c->SendState(*this, std::move(payload));
}

void NetworkView::ReceiveState(std::span<const std::uint8_t> payload, double arrival) {
  if (stateOwner_ && stateReceiver_) stateReceiver_(payload, arrival);
}

}  // namespace qm
