/*
 * Judges calls, room properties and creations and answers each with a reason for refusal, where an
 * empty string means it passes. CheckCall matches a call first against the rows of the catalogue
 * and then against the sender's rights; CheckCreation leans on the map bounds, the creation list
 * and the roster. Those facts are fed in from outside and dropped whenever a scene load starts, so
 * they have to be supplied again after that. Until then creations are refused.
 */
#include "net/CallFilter.h"

#include <algorithm>
#include <cmath>

#include "net/NetCatalogue.h"
#include "net/Serializer.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"

namespace qm {

namespace {
std::string Q(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The calls that a match (or, for "HostStartGame", a lobby) holds once.
constexpr std::string_view kOnce[] = {rpc::HostStartGame,   rpc::InitiatePlayers, rpc::AllPlayersSpawned,
                                      rpc::StartGame,       rpc::SetFinalScores,  rpc::WinGame};

bool ComesOnce(std::string_view name) { return std::find(std::begin(kOnce), std::end(kOnce), name) != std::end(kOnce); }

const char* WhoMay(SentBy who) {
  switch (who) {
    case SentBy::Master: return "the master client";
    case SentBy::Owner: return "the owner of its view";
    case SentBy::Caster: return "the caster's client";
    case SentBy::VictimOwner: return "the client of the dying character";
    case SentBy::Any: return "any member";
  }
  return "nobody";
}

const char* GroupName(RpcTarget t) {
  switch (t) {
    case RpcTarget::All: return "all clients";
    case RpcTarget::Others: return "the other clients";
    case RpcTarget::AllBuffered: return "all clients, buffered";
    case RpcTarget::Player: return "one member";
  }
  return "an unknown group";
}

// Scene views are told apart by their fixed ids. Characters and pickups have no such id here, so
// for them the test is whether the view was created over the network.
bool ViewFits(RemoteCallView kind, const NetworkView& v) {
  switch (kind) {
    case RemoteCallView::NetworkManager: return v.ViewId() == sceneview::NetworkManager;
    case RemoteCallView::PlayerManager: return v.ViewId() == sceneview::PlayerManager;
    case RemoteCallView::GameManager: return v.ViewId() == sceneview::GameManager;
    case RemoteCallView::Menu: return v.ViewId() == sceneview::Menu;
    case RemoteCallView::Character:
    case RemoteCallView::Pickup: return v.IsNetworkCreated();
  }
  return false;
}
}  // namespace

CallFilter::CallFilter(World& world, NetClient& client) : world_(world), client_(client) {
  loadStarted_ = world_.onSceneLoadStarted.Subscribe([this](const std::string&) { NewScene(); });
}

// The callback holds this object's address, so it has to be unsubscribed before the object goes.
CallFilter::~CallFilter() { world_.onSceneLoadStarted.Unsubscribe(loadStarted_); }

CallFilter* CallFilter::Of(World* world) {
  NetClient* c = NetClient::Of(world);
  return c ? dynamic_cast<CallFilter*>(c->Filter()) : nullptr;
}

// min_ and max_ may keep their old values because InWorld reads them only while haveWorld_ is
// true. Clearing creatable_ also drops the counts of creations made so far.
void CallFilter::NewScene() {
  once_.clear();
  roster_.clear();
  haveWorld_ = false;
  creatable_.clear();
}

std::string CallFilter::CheckCall(const IncomingCall& call) {
  const std::string& name = call.method;
  // Each flag records that some row passed that stage, so the refusals below name the furthest
  // stage reached. A name may have several rows, hence the search goes on after a mismatch.
  bool known = false, kindsFit = false, viewFits = false;
  const RemoteCallSpec* fitting = nullptr;
  for (const RemoteCallSpec& row : RemoteCallCatalogue()) {
    if (row.name != name) continue;
    known = true;
    if (row.args.size() != call.args.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < row.args.size() && same; ++i) same = row.args[i] == KindOf(call.args[i]);
    if (!same) continue;
    kindsFit = true;
    if (!ViewFits(row.view, call.view)) continue;
    viewFits = true;
    if (row.target != call.target) continue;
    fitting = &row;
    break;
  }
  if (!known) return Q(name) + " is not a call of this game";
  if (!kindsFit) return Q(name) + " with arguments of kinds no row of the catalogue takes";
  if (!viewFits) return Q(name) + " through a view it does not travel through";
  // A call that changes the match on some clients only (a "Die" or a kill
  // credit to one member) would split what the honest clients see.
  if (!fitting) return Q(name) + " sent to " + GroupName(call.target) + ", not to the group it goes to";

  const std::int32_t sender = call.sender.actorNumber;
  SenderFacts facts;
  facts.isMaster = client_.InRoom() && sender == client_.MasterActor();
  facts.ownsView = sender == call.view.OwnerActor();
  std::string rights;
  bool allowed = false;
  // The rows are walked again because one call may be listed with several rights, and a single one
  // the sender has is enough. The rights that fail are collected for the message: rows for master
  // and owner give "not from the master client or the owner of its view".
  for (const RemoteCallSpec& row : RemoteCallCatalogue()) {
    if (row.name != name || !ViewFits(row.view, call.view) || row.target != call.target) continue;
    // The rights that hang on a player the call names are decided from
    // that player; a call that names none is refused, never let through.
    facts.ownsNamedPlayer = false;
    if (row.sentBy == SentBy::Caster) {
      std::int32_t caster = -1;
      if (name == rpc::Hit) {
        // Bytes that do not deserialize leave caster at -1, and the sender then does not have this
        // right.
        if (auto hit = Serializer::Deserialize(std::get<Bytes>(call.args[0]))) caster = hit->attackerID;
      } else {
        caster = PlayerOf(sender);  // "Stun" names none: the sender's own character, whose cast the check finds
      }
      facts.ownsNamedPlayer = caster >= 0 && ActorOf(caster) == sender;
    } else if (row.sentBy == SentBy::VictimOwner) {
      facts.ownsNamedPlayer = ActorOf(std::get<std::int32_t>(call.args[0])) == sender;
    }
    if (MaySend(row.sentBy, facts)) {
      allowed = true;
      break;
    }
    if (!rights.empty()) rights += " or ";
    rights += WhoMay(row.sentBy);
  }
  if (!allowed) return Q(name) + " not from " + rights;
  // This only reads the set; the name is added in Accepted, so a call refused here does not use up
  // the one allowed.
  if (ComesOnce(name) && once_.count(name)) return "a second " + Q(name);
  return {};
}

void CallFilter::Accepted(const IncomingCall& call) {
  if (ComesOnce(call.method)) once_.insert(call.method);
}

std::string CallFilter::CheckProperty(std::int32_t setter, const std::string& key, const NetValue&) {
  if (key != roomprop::Map && key != roomprop::GameMode && key != roomprop::GameModeProp)
    return "a room property " + Q(key) + " the game does not have";
  // The server refuses them already; a server that does not is no reason
  // to let any member rig the match settings.
  if (setter != client_.MasterActor()) return "match settings not from the master client";
  return {};
}

std::string CallFilter::CheckCreation(const RoomMember& creator, const std::string& path, Vec3 position, float rotation) {
  Creatable* kind = nullptr;
  for (Creatable& c : creatable_) {
    // A folder entry such as "a/" takes "a/b" but not "a/" itself, since the path must be longer
    // than the prefix; other entries need an exact match.
    const bool folder = !c.path.empty() && c.path.back() == '/';
    if (folder ? path.size() > c.path.size() && path.compare(0, c.path.size(), c.path) == 0 : path == c.path) {
      kind = &c;
      break;
    }
  }
  if (!kind) return "a creation of " + Q(path) + ", which the game does not network-create here";
  if (creator.actorNumber != client_.MasterActor()) return "a creation not from the master client";
  if (rotation != 0) return "a creation with a rotation (the game creates none)";
  if (std::string why = CheckPlace("a creation", position); !why.empty()) return why;
  // The larger of the two counts is the limit, so a player who has left still counts: with 4 in
  // the roster and 3 members, the fourth creation passes and the fifth is refused.
  if (kind->onePerPlayer && kind->made >= std::max<std::size_t>(client_.Members().size(), roster_.size()))
    return "more creations of " + Q(kind->path) + " than players";
  if (client_.LiveCreations(creator.actorNumber) >= kMaxLiveCreations)
    return "more than " + std::to_string(kMaxLiveCreations) + " live creations of one member";
  // Counted last, so a refused creation uses up nothing.
  kind->made++;
  return {};
}

void CallFilter::SetRoster(std::vector<std::int32_t> actorsByPlayerId) { roster_ = std::move(actorsByPlayerId); }

// The roster is indexed by player id: with {3, 7}, id 1 gives actor 7 and id 2 gives 0. PlayerOf
// is the reverse search.
std::int32_t CallFilter::ActorOf(std::int32_t playerId) const {
  if (playerId < 0 || static_cast<std::size_t>(playerId) >= roster_.size()) return 0;
  return roster_[static_cast<std::size_t>(playerId)];
}

std::int32_t CallFilter::PlayerOf(std::int32_t actor) const {
  for (std::size_t i = 0; i < roster_.size(); ++i)
    if (roster_[i] == actor) return static_cast<std::int32_t>(i);
  return -1;
}

void CallFilter::SetWorldBounds(Vec3 min, Vec3 max) {
  haveWorld_ = true;
  // With a margin of 10, a map from 0 to 40 on one axis takes places from -10 to 50, both ends
  // included.
  min_ = min - Vec3(kWorldMargin, kWorldMargin, kWorldMargin);
  max_ = max + Vec3(kWorldMargin, kWorldMargin, kWorldMargin);
}

bool CallFilter::InWorld(Vec3 p) const {
  if (!haveWorld_ || !PlausiblePlace(p)) return false;
  return p.x >= min_.x && p.x <= max_.x && p.y >= min_.y && p.y <= max_.y && p.z >= min_.z && p.z <= max_.z;
}

std::string CallFilter::CheckPlace(std::string_view what, Vec3 p) const {
  if (!PlausiblePlace(p)) return std::string(what) + " at a place that is not finite or beyond any world";
  if (!haveWorld_) return std::string(what) + " before the map is built";
  if (!InWorld(p)) return std::string(what) + " outside the map";
  return {};
}

void CallFilter::CreationsLost(std::string_view path, std::size_t count) {
  // The count is unsigned, so the subtraction is capped at it: 2 made and 3 lost leave 0 rather
  // than a huge wrapped number.
  for (Creatable& c : creatable_)
    if (c.path == path) c.made -= std::min(c.made, count);
}

void CallFilter::AllowCreation(std::string path, bool onePerPlayer) {
  // A path already listed keeps its entry, so a repeated call does not reset the count of
  // creations made.
  for (Creatable& c : creatable_)
    if (c.path == path) return;
  creatable_.push_back({std::move(path), onePerPlayer, 0});
}

}  // namespace qm
