/*
 * Keeps one instance across scene loads and drives it by events from the world and the network
 * client. Awake claims the instance and registers the remote calls, OnEnable subscribes, and Start
 * connects or picks up a client that is already connected. In the match scene, announcements and
 * departures both feed a count that is compared with the room's membership; when they agree, the
 * master client alone asks the player manager to begin. Seat changes are mirrored into the stored
 * settings, and a lost link during a match leads back to the menu unless the seat is kept.
 */
#include "net/NetworkManager.h"

#include <algorithm>

#include "net/NetCatalogue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/settings/Settings.h"

namespace qm {

// Looked up afresh on each use and null when the world has no client, so callers test it.
NetClient* NetworkManager::Client() const { return NetClient::Of(&world()); }

void NetworkManager::Awake() {
  // A later copy switches itself off before live_ is set, so its OnEnable, Start and OnDisable do
  // nothing and the first instance keeps its subscriptions.
  if (inst && inst.get() != this) {
    gameObject().SetActive(false);
    return;
  }
  inst = this;
  // Must be set before OnEnable runs, which otherwise returns without subscribing.
  live_ = true;
  gameObject().dontDestroyOnLoad = true;
  // Gives the client the list that turns call names into wire indexes; both ends need the same
  // order.
  if (NetClient* client = Client()) client->SetCallNames(RemoteCallNames());
  // A filter already installed on the client stays; filter_ is then empty and OnDestroy has
  // nothing to take back.
  if (NetClient* client = Client(); client && !client->Filter()) {
    filter_ = std::make_unique<CallFilter>(world(), *client);
    client->SetFilter(filter_.get());
  }
  if (!netView) netView = gameObject().GetComponent<NetworkView>();
  if (!netView) {
    LogError("NetworkManager needs a NetworkView on its object; \"HostStartGame\" and \"ImInGame\" cannot reach it.");
    return;
  }
  netView->On(std::string(rpc::HostStartGame), this, &NetworkManager::HostStartGame);
  netView->On(std::string(rpc::ImInGame), this, &NetworkManager::ImInGame);
}

void NetworkManager::OnDestroy() {
  // The client was given a bare pointer, so it is cleared before the filter is destroyed, and only
  // if it is still this object's own.
  if (NetClient* client = Client(); client && filter_ && client->Filter() == filter_.get()) client->SetFilter(nullptr);
  filter_.reset();
}

void NetworkManager::OnEnable() {
  if (!live_) return;
  sceneLoadedToken_ = world().onSceneLoaded.Subscribe([this](const std::string& s) { OnSceneLoaded(s); });
  NetClient* client = Client();
  if (!client) return;
  // Events without arguments share one list of event and token pairs, so OnDisable can undo them
  // in a loop; the others need a token each.
  plainTokens_ = {
      {&client->onConnected, client->onConnected.Subscribe([this] { OnConnected(); })},
      // Back on the service after leaving a room.
      {&client->onLeftRoom, client->onLeftRoom.Subscribe([this] { OnConnected(); })},
      {&client->onRoomCreated, client->onRoomCreated.Subscribe([this] { OnRoomCreated(); })},
      {&client->onSeatChanged, client->onSeatChanged.Subscribe([this] { OnSeatChanged(); })},
  };
  // The match goes on while a kept seat waits for the link; it is lost
  // only when the seat cannot be taken back.
  resumeFailedToken_ = client->onResumeFailed.Subscribe([this](const NetFailure& f) {
    LogInfo("The stored seat was not given back (" + f.message + "); it is forgotten.");
    ForgetSeat();
    // Handled as a lost connection: if the match scene is running, the player goes to the menu
    // with a notice.
    OnDisconnected(NetDisconnect{DisconnectCause::ConnectionLost, f.message, false, false});
  });
  memberLeftToken_ = client->onMemberLeft.Subscribe([this](const RoomMember& m) { OnMemberLeft(m); });
  disconnectedToken_ = client->onDisconnected.Subscribe([this](const NetDisconnect& d) { OnDisconnected(d); });
}

void NetworkManager::OnDisable() {
  if (!live_) return;
  // Released before the client is looked up, because this subscription belongs to the world and
  // exists even without a client.
  world().onSceneLoaded.Unsubscribe(sceneLoadedToken_);
  NetClient* client = Client();
  if (!client) return;
  for (auto& [event, token] : plainTokens_) event->Unsubscribe(token);
  plainTokens_.clear();
  client->onMemberLeft.Unsubscribe(memberLeftToken_);
  client->onDisconnected.Unsubscribe(disconnectedToken_);
  client->onResumeFailed.Unsubscribe(resumeFailedToken_);
}

// The token is a secret: it goes to the settings file only, never to the log.
void NetworkManager::OnSeatChanged() {
  NetClient* client = Client();
  Settings* settings = world().GetService<Settings>();
  if (!client || !settings) return;
  if (const std::optional<SeatTicket>& seat = client->Seat()) {
    settings->SetString(settingkey::Seat, seat->Encode());
    // Raised after the write, so a listener that calls StoredSeat sees the new ticket.
    onStoredSeatChanged.Invoke();
    return;
  }
  ForgetSeat();
}

void NetworkManager::ForgetSeat() {
  Settings* settings = world().GetService<Settings>();
  // Without a stored seat nothing changes and no event is raised, so a repeated call is harmless.
  if (!settings || !settings->HasKey(settingkey::Seat)) return;
  settings->DeleteKey(settingkey::Seat);
  onStoredSeatChanged.Invoke();
}

std::optional<SeatTicket> NetworkManager::StoredSeat() const {
  Settings* settings = world().GetService<Settings>();
  if (!settings || !settings->HasKey(settingkey::Seat)) return std::nullopt;
  return SeatTicket::Decode(settings->GetString(settingkey::Seat));
}

void NetworkManager::RejoinStoredSeat() {
  NetClient* client = Client();
  std::optional<SeatTicket> seat = StoredSeat();
  if (!client || !seat) {
    LogError("There is no stored seat to rejoin.");
    return;
  }
  LogInfo("Rejoining the match in room '" + seat->room + "'.");
  // The answer comes later through events; a refusal arrives at the onResumeFailed handler, which
  // deletes the stored seat.
  client->ResumeSeat(*seat);
}

void NetworkManager::Start() {
  if (!live_) return;
  NetClient* client = Client();
  if (!client) {
    LogError("NetworkManager needs a NetClient service in its world; it stays offline.");
    return;
  }
  if (client->State() != NetState::Disconnected) {
    // The program connected the client already.
    if (client->IsConnected()) OnConnected();
    return;
  }
  if (!connector) {
    LogError("NetworkManager has no connection settings (connector); it stays offline.");
    return;
  }
  client->Connect(connector, std::string(kGameVersion));
}

void NetworkManager::OnConnected() {
  NetClient* client = Client();
  Settings* settings = world().GetService<Settings>();
  std::string stored = settings ? settings->GetString(settingkey::PlayerName) : std::string();
  // An empty stored name counts as none. A generated name is saved below, so the next connection,
  // also after leaving a room, finds it and keeps it.
  if (!stored.empty()) {
    client->SetDisplayName(stored);
    return;
  }
  std::string name = GetDefaultPlayerName();
  client->SetDisplayName(name);
  if (!settings) {
    LogError("There are no stored settings in this world; the name '" + name + "' is not kept.");
    return;
  }
  settings->SetString(settingkey::PlayerName, name);
}

void NetworkManager::OnRoomCreated() { LogInfo("Room created with the code of '" + Client()->RoomName() + "'"); }

std::string NetworkManager::GetRoomCode() {
  std::string code;
  for (std::int32_t i = 0; i < roomCodeLength; ++i)
    code += kRoomCodeAlphabet[static_cast<std::size_t>(world().GetRandom().Range(0, 33))];
  return code;
}

std::string NetworkManager::GetDefaultPlayerName() {
  return "Player" + std::to_string(world().GetRandom().Range(0, 9999));
}

void NetworkManager::CreateRoom() {
  NetClient* client = Client();
  if (!client) {
    LogError("NetworkManager needs a NetClient service to create a room.");
    return;
  }
  // Checked before a code is drawn: -1 and 256 are refused, 0 and 255 pass.
  if (maxPlayers < 0 || maxPlayers > 255) {
    LogError("maxPlayers is " + std::to_string(maxPlayers) + "; a room takes 0 (no limit) to 255 players.");
    return;
  }
  client->CreateRoom(GetRoomCode(), maxPlayers);
}

void NetworkManager::AttemptJoinRoom(const std::string& requestedRoomCode) {
  NetClient* client = Client();
  if (!client) {
    LogError("NetworkManager needs a NetClient service to join a room.");
    return;
  }
  client->JoinRoom(requestedRoomCode);
}

std::vector<RoomMember> NetworkManager::GetOrderedPlayerList() const {
  NetClient* client = Client();
  if (!client || !client->InRoom()) return {};
  // Sorts a copy, so the client's own member order is untouched. Actor numbers are the same for
  // all clients, which gives them the same order.
  std::vector<RoomMember> list = client->Members();
  std::sort(list.begin(), list.end(),
            [](const RoomMember& a, const RoomMember& b) { return a.actorNumber < b.actorNumber; });
  return list;
}

std::optional<RoomMember> NetworkManager::GetPlayerOfID(std::int32_t id) const {
  NetClient* client = Client();
  const RoomMember* m = client && client->InRoom() ? client->FindMember(id) : nullptr;
  if (!m) return std::nullopt;
  // Returned by value, so the caller holds no pointer into the client's member list.
  return *m;
}

void NetworkManager::HostStartGame() {
  if (!netView) return;
  world().LoadScene(scene::Game);
}

void NetworkManager::HostBackToMenu() {
  playersInGame = 0;
  world().LoadScene(scene::Menu);
}

// Held messages wait for this scene to run, so the reset comes before any
// "ImInGame" of the new match; older ones (kept by the room for joiners,
// or left from a match this client quit) no longer count.
void NetworkManager::OnSceneLoaded(const std::string& scene) {
  inMatchScene_ = scene == scene::Game;
  // Loading any other scene only clears the flag; the count and the announced set wait for the
  // next match load.
  if (!inMatchScene_) return;
  playersInGame = 0;
  announced_.clear();
  setUpReached_ = false;
}

void NetworkManager::ImInGame() {
  const RoomMember* sender = netView ? netView->Sender() : nullptr;
  // The insert comes last in the condition, so an actor is recorded only in the match scene and
  // with a known sender. A call without a sender is counted but cannot be recognised as a repeat.
  if (inMatchScene_ && sender && !announced_.insert(sender->actorNumber).second) {
    LogError("A second \"ImInGame\" from '" + sender->name + "' (actor " + std::to_string(sender->actorNumber) +
             ") in this match is not counted.");
    return;
  }
  ++playersInGame;
  TestPlayersInGame();
}

// A member who leaves before announcing itself would otherwise leave the
// count one short for good; one who leaves after would leave it one over.
void NetworkManager::OnMemberLeft(const RoomMember& member) {
  if (!inMatchScene_ || setUpReached_) return;
  // With four members and three announced, the silent one leaving keeps the count at 3, which now
  // equals the membership. If an announced one leaves instead, the count drops to 2 against 3
  // members and the wait goes on.
  if (announced_.erase(member.actorNumber) > 0) --playersInGame;
  TestPlayersInGame();
}

// The room went with the link, and a match cannot go on without it: the
// player is taken to the menu, which says so while the client reconnects.
void NetworkManager::OnDisconnected(const NetDisconnect& d) {
  if (!inMatchScene_ || d.cause == DisconnectCause::ClientRequest || d.seatKept) return;
  LogInfo("The connection was lost during the match (" + d.message + "); back to the menu.");
  // Set before the scene load so that the menu finds it.
  matchEndNotice = kConnectionLostNotice;
  // Cleared at once rather than on the load event, so a second disconnect report does not load the
  // menu again.
  inMatchScene_ = false;
  playersInGame = 0;
  world().LoadScene(scene::Menu);
}

// Every client follows the count, so that a client that becomes master
// after the set-up began does not start it a second time.
void NetworkManager::TestPlayersInGame() {
  NetClient* client = Client();
  if (!inMatchScene_ || setUpReached_ || !client || !client->InRoom()) return;
  if (playersInGame != static_cast<std::int32_t>(client->Members().size())) return;
  // Set on every client before the master test. From here on, later announcements and departures
  // cannot trigger the set-up again until the match scene is next loaded.
  setUpReached_ = true;
  if (client->IsMasterClient()) StartSetUp();
}

void NetworkManager::StartSetUp() {
  NetworkView* playerManagerView = Client()->FindView(sceneview::PlayerManager);
  if (!playerManagerView) {
    LogError("The player manager's network view (id " + std::to_string(sceneview::PlayerManager) +
             ") is not in this scene; \"InitiatePlayers\" cannot be sent.");
    return;
  }
  playerManagerView->Rpc(rpc::InitiatePlayers, RpcTarget::All);
}

}  // namespace qm
