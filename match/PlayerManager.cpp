/*
 * Ties each room member to a character through one record per player, from the set-up to the end
 * of the match. InitiatePlayers builds the records; the master then creates the characters,
 * announces each by SetPlayerObjectData, whose handler fills rec->player, and closes with
 * AllPlayersSpawned, so the three calls must come in that order. During the match Update keeps
 * copying character state into rec->last, from which a replacement is restored when the
 * characters' creator leaves. Member notices drive the rest: inactive and resumed change the
 * fading, and left removes a character and may start the recovery.
 */
#include "match/PlayerManager.h"

#include "match/GameManager.h"
#include "net/CallFilter.h"
#include "net/NetCatalogue.h"
#include "net/NetworkManager.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "player/Player.h"
#include "player/PlayerAttack.h"
#include "player/PlayerMove.h"
#include "spells/SpellContainer.h"

namespace qm {

void PlayerManager::Awake() {
  // No check: a later registry takes over, in both slots.
  inst = this;
  // The base class has a slot of its own, so lookups through either type find this object.
  PlayerRoster::inst = this;
  if (!netView) netView = gameObject().GetComponent<NetworkView>();
  // Each call gets a check beside its handler. A check returns the reason for an objection, or an
  // empty text when it has none.
  if (NetworkView* v = netView.Get()) {
    v->On(std::string(rpc::InitiatePlayers), this, &PlayerManager::InitiatePlayers);
    v->Check(std::string(rpc::InitiatePlayers), this, &PlayerManager::CheckInitiatePlayers);
    v->On(std::string(rpc::SetPlayerObjectData), this, &PlayerManager::SetPlayerObjectData);
    v->Check(std::string(rpc::SetPlayerObjectData), this, &PlayerManager::CheckSetPlayerObjectData);
    v->On(std::string(rpc::AllPlayersSpawned), this, &PlayerManager::AllPlayersSpawned);
    v->Check(std::string(rpc::AllPlayersSpawned), this, &PlayerManager::CheckAllPlayersSpawned);
  }
  if (CallFilter* f = CallFilter::Of(&world())) f->AllowCreation(playerTemplateLocation, true);
}

std::string PlayerManager::CheckInitiatePlayers() const {
  GameManager* gm = GameManager::inst;
  // InitiatePlayers clears the list, so a second run would drop the bindings of characters that
  // already exist.
  if (!gm || gm->gameState != GameState::Initiation || !players.empty()) return "a match set-up after the set-up";
  return {};
}

std::string PlayerManager::CheckSetPlayerObjectData(std::int32_t id, std::int32_t viewId) const {
  NetworkPlayer* rec = GetPlayer(id);
  if (!rec) return "a binding of a player id this match does not have";
  // A record whose character is marked removed may be bound again; HostRecreatePlayers relies on
  // this to put a replacement under the same player id.
  if (rec->player && !rec->player->gameObject().removed()) return "a binding of a player who has a character";
  NetClient* net = NetClient::Of(&world());
  NetworkView* view = net ? net->FindView(viewId) : nullptr;
  Player* character = view ? view->gameObject().GetComponent<Player>() : nullptr;
  // The test is on the view's creator, not its owner: the master hands each view to its player
  // before it sends the binding.
  if (!character || view->CreatorActor() != net->MasterActor()) return "a binding of a view that is no character of the master's";
  if (GetPlayer(&character->gameObject())) return "a binding of a character that is bound";
  return {};
}

std::string PlayerManager::CheckAllPlayersSpawned() const {
  GameManager* gm = GameManager::inst;
  // The empty list is refused by name, because the loop below would find nothing wrong with it.
  if (!gm || gm->gameState != GameState::Initiation || players.empty()) return "players ready outside the set-up";
  for (const auto& rec : players)
    if (!rec->player) return "players ready before every player has a character";
  return {};
}

void PlayerManager::OnEnable() {
  if (NetClient* net = NetClient::Of(&world())) {
    leftToken_ = net->onMemberLeft.Subscribe([this](const RoomMember& m) { RemovePlayer(m); });
    inactiveToken_ =
        net->onMemberInactive.Subscribe([this](const RoomMember& m) { MemberInactive(m.actorNumber, m.seatEndsAt); });
    resumedToken_ = net->onMemberResumed.Subscribe([this](const RoomMember& m) { MemberResumed(m.actorNumber); });
  }
  // This event belongs to the world, so it is subscribed even without a client; DestroyCharacters
  // copes with a missing one itself.
  leavingToken_ = world().onSceneLoadStarted.Subscribe([this](const std::string&) { DestroyCharacters(); });
}

void PlayerManager::OnDisable() {
  if (NetClient* net = NetClient::Of(&world())) {
    net->onMemberLeft.Unsubscribe(leftToken_);
    net->onMemberInactive.Unsubscribe(inactiveToken_);
    net->onMemberResumed.Unsubscribe(resumedToken_);
  }
  world().onSceneLoadStarted.Unsubscribe(leavingToken_);
}

// A character already marked removed counts as not controlled, so it is not destroyed a second
// time.
bool PlayerManager::Controls(const Player* p) {
  return p && !p->gameObject().removed() && p->netView && p->netView->IsMine();
}

void PlayerManager::DestroyCharacters() {
  // Characters must not outlive their match: a client joining the room
  // later would otherwise receive them. Each client removes the character
  // it controls (its own; the master also those whose owner has left).
  NetClient* net = NetClient::Of(&world());
  if (!net || !net->InRoom()) return;
  for (auto& rec : players)
    if (Player* p = rec->player.Get(); Controls(p)) net->NetworkDestroy(&p->gameObject());
}

// The position in the ordered list becomes the player id: actors 2, 5 and 7 get ids 0, 1 and 2.
// Clients agree on the ids as long as their lists hold the same members.
void PlayerManager::InitiatePlayers() {
  NetworkManager* nm = NetworkManager::inst;
  if (!nm) return;
  std::vector<RoomMember> members = nm->GetOrderedPlayerList();
  players.clear();
  // myplayer refers to one of the records just destroyed, so it must not outlive them.
  myplayer = nullptr;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Records live on the heap, so pointers to them, such as those PlayersWithoutCharacter
    // returns, stay good while the vector grows.
    auto rec = std::make_unique<NetworkPlayer>();
    rec->networkID = static_cast<std::int32_t>(i);
    rec->netPlayer = members[i];
    // A member can be away before its character exists; SetPlayerObjectData reads this flag to
    // fade the character once it is bound.
    rec->inactive = members[i].inactive;
    rec->seatEndsAt = members[i].seatEndsAt;
    players.push_back(std::move(rec));
  }
  // The filter gets the match's actors before the master creates and announces characters below.
  if (CallFilter* f = CallFilter::Of(&world())) {
    std::vector<std::int32_t> actors;
    for (const auto& rec : players) actors.push_back(rec->netPlayer.actorNumber);
    f->SetRoster(std::move(actors));
  }
  NetClient* net = NetClient::Of(&world());
  if (net && net->IsMasterClient()) HostSpawnPlayers();
}

void PlayerManager::HostSpawnPlayers() {
  NetClient* net = NetClient::Of(&world());
  GameManager* gm = GameManager::inst;
  Log& log = world().GetLog();
  if (!net || !gm || !netView) return;
  // Both counts are tested before anything is created. Ids index spawnPoints directly, so 3 points
  // for 4 players would be read past the end at id 3.
  if (gm->spawnPoints.size() < players.size()) {
    log.Error("The map has " + std::to_string(gm->spawnPoints.size()) + " spawn points for " +
              std::to_string(players.size()) + " players; the match cannot start.");
    return;
  }
  if (playerAnimators.size() < players.size()) {
    log.Error("There are " + std::to_string(playerAnimators.size()) + " character looks for " +
              std::to_string(players.size()) + " players; the match cannot start.");
    return;
  }
  for (auto& rec : players) {
    std::size_t i = static_cast<std::size_t>(rec->networkID);
    GameObject* character = net->NetworkCreate(playerTemplateLocation, gm->spawnPoints[i]);
    NetworkView* view = character ? character->GetComponent<NetworkView>() : nullptr;
    if (!view) {
      log.Error("The character template '" + playerTemplateLocation + "' has no network view.");
      return;
    }
    view->TransferOwnership(rec->netPlayer.actorNumber);
    // The pair of ids is enough for a client to find its own copy of the character and the record
    // it belongs to.
    netView->Rpc(rpc::SetPlayerObjectData, RpcTarget::All, rec->networkID, view->ViewId());
    // Placing is the owner's job, so this goes to that one actor, after the view has been handed
    // over.
    view->RpcTo(rec->netPlayer.actorNumber, rpc::Spawn, gm->spawnPoints[i]);
  }
  // Sent after the loop because the check refuses it while a record has no character. The early
  // returns above leave it unsent, and the match then does not start.
  netView->Rpc(rpc::AllPlayersSpawned, RpcTarget::All);
}

// Serves both the set-up and the replacement of lost characters; rec->last.valid tells the two
// apart.
void PlayerManager::SetPlayerObjectData(std::int32_t id, std::int32_t viewId) {
  NetClient* net = NetClient::Of(&world());
  NetworkView* view = net ? net->FindView(viewId) : nullptr;
  NetworkPlayer* rec = GetPlayer(id);
  Player* character = view ? view->gameObject().GetComponent<Player>() : nullptr;
  if (!rec || !character) {
    world().GetLog().Error("SetPlayerObjectData: no record " + std::to_string(id) + " or no character with view " +
                           std::to_string(viewId) + ".");
    return;
  }
  rec->player = character;
  character->BindRecord(this, id);
  // Movement and attack are switched off before Rebind runs, so whatever Rebind sets is not
  // overwritten here.
  if (character->move) character->move->canMove = false;
  if (character->attack) character->attack->canAttack = false;
  // Listeners run with the record bound but before a replacement has its old state back.
  onPlayerInitialized.Invoke(id);
  // At the set-up the record is new and Update has not yet seen a character for it, so nothing is
  // restored.
  if (rec->last.valid) {
    GameManager* gm = GameManager::inst;
    character->Rebind(*rec, gm && gm->gameState == GameState::Playing);
  }
  // A replacement made for a member who is still away must appear faded too.
  character->SetFaded(rec->inactive);
  // The wait ends only with the last missing character: with two lost, the first binding leaves
  // the timer running.
  if (PlayersWithoutCharacter().empty() && giveUpTimer_) {
    CancelInvoke(giveUpTimer_);
    giveUpTimer_ = 0;
  }
}

void PlayerManager::MemberInactive(std::int32_t actor, double seatEndsAt) {
  for (auto& rec : players) {
    if (rec->netPlayer.actorNumber != actor) continue;
    // The record is updated even when there is no character, so one bound later still gets the
    // right fading.
    rec->inactive = true;
    rec->seatEndsAt = seatEndsAt;
    if (Player* p = rec->player.Get()) p->SetFaded(true);
  }
}

void PlayerManager::MemberResumed(std::int32_t actor) {
  for (auto& rec : players) {
    if (rec->netPlayer.actorNumber != actor) continue;
    rec->inactive = false;
    if (Player* p = rec->player.Get()) p->SetFaded(false);
  }
}

// The copy is taken each frame because a leaving creator's characters go without warning. Removed
// ones are skipped here and read a last time in RemovePlayer.
void PlayerManager::Update() {
  for (auto& rec : players)
    if (Player* p = rec->player.Get(); p && !p->gameObject().removed()) Remember(*rec, *p);
}

void PlayerManager::Remember(NetworkPlayer& rec, const Player& p) const {
  CharacterSnapshot& last = rec.last;
  last.valid = true;
  last.position = p.transform().position();
  last.hearts = p.curHp;
  last.dead = p.curState == PlayerState::Dead;
  last.respawnTime = p.respawnTime;
  // Without an attack component or a held spell, the fields below are reset, so no earlier spell
  // lingers in the snapshot.
  const SpellContainer* held = p.attack && p.attack->curSpell ? &*p.attack->curSpell : nullptr;
  last.spell = held ? held->spell : nullptr;
  last.lastCastTime = held ? held->lastCastTime : 0;
}

// Outside a room the result is empty, which the callers take as nothing missing.
std::vector<NetworkPlayer*> PlayerManager::PlayersWithoutCharacter() const {
  std::vector<NetworkPlayer*> out;
  NetClient* net = NetClient::Of(&world());
  if (!net || !net->InRoom()) return out;
  for (auto& rec : players) {
    Player* p = rec->player.Get();
    // A player who has left the room gets no replacement, so its record is passed over.
    if ((!p || p->gameObject().removed()) && net->FindMember(rec->netPlayer.actorNumber)) out.push_back(rec.get());
  }
  return out;
}

void PlayerManager::HostRecreatePlayers() {
  NetClient* net = NetClient::Of(&world());
  GameManager* gm = GameManager::inst;
  if (!net || !gm || !netView || !net->IsMasterClient()) return;
  // Taken once before the loop, since each binding sent below changes what this call would return.
  std::vector<NetworkPlayer*> lost = PlayersWithoutCharacter();
  for (NetworkPlayer* rec : lost) {
    std::size_t i = static_cast<std::size_t>(rec->networkID);
    // A dead player's character waits at the parking position and a living one returns to its last
    // place. A record never remembered uses its spawn point, or a default Vec3 if its id has none,
    // as with id 3 and 3 points.
    Vec3 at = rec->last.valid ? (rec->last.dead ? Player::kParkingPosition : rec->last.position)
                              : (i < gm->spawnPoints.size() ? gm->spawnPoints[i] : Vec3{});
    GameObject* character = net->NetworkCreate(playerTemplateLocation, at);
    NetworkView* view = character ? character->GetComponent<NetworkView>() : nullptr;
    if (!view) {
      world().GetLog().Error("The character template '" + playerTemplateLocation + "' has no network view.");
      return;
    }
    // Unplaced records (a set-up cut short) are placed as at the set-up.
    rec->last.valid = true;
    view->TransferOwnership(rec->netPlayer.actorNumber);
    // No Spawn call follows, unlike at the set-up: the handler finds last.valid set and goes
    // through Rebind.
    netView->Rpc(rpc::SetPlayerObjectData, RpcTarget::All, rec->networkID, view->ViewId());
  }
  if (!lost.empty())
    world().GetLog().Info("The characters' creator left; " + std::to_string(lost.size()) +
                          " characters were made again by the new master client.");
}

void PlayerManager::GiveUpWithoutCharacters() {
  // The timer has fired or was never started, so its id is dropped first and a later loss can
  // start a new wait.
  giveUpTimer_ = 0;
  if (PlayersWithoutCharacter().empty()) return;
  world().GetLog().Info("The host left the match");
  if (NetworkManager* nm = NetworkManager::inst) {
    nm->matchEndNotice = NetworkManager::kHostLeftNotice;
    nm->HostBackToMenu();
  }
}

void PlayerManager::AllPlayersSpawned() {
  if (GameManager* gm = GameManager::inst) gm->onPlayersReady.Invoke();
}

// Handles the notice of a leaving member and also quitgame, which passes this client's own member.
// After the character is dealt with, it decides whether the match ends, goes on or needs new
// characters.
void PlayerManager::RemovePlayer(const RoomMember& player) {
  NetClient* net = NetClient::Of(&world());
  if (!net) return;
  for (auto& rec : players) {
    if (rec->netPlayer.actorNumber != player.actorNumber) continue;
    // Only the controller's destroy takes effect; the others need not try.
    if (Player* p = rec->player.Get(); Controls(p)) net->NetworkDestroy(&p->gameObject());
    break;
  }
  if (player.actorNumber == net->LocalActor()) return;  // this client is the one leaving
  NetworkManager* nm = NetworkManager::inst;
  if (!nm) return;
  if (net->Members().size() == 1) {
    nm->HostBackToMenu();
    return;
  }
  // The server removed the leaver's creations just before this notice;
  // they are still readable until the frame ends, so their last state is
  // taken from them.
  for (auto& rec : players)
    if (Player* p = rec->player.Get(); p && p->gameObject().removed()) Remember(*rec, *p);
  // This stays empty when the leaver had created none of the remaining players' characters, and
  // the match simply goes on.
  std::vector<NetworkPlayer*> lost = PlayersWithoutCharacter();
  GameManager* gm = GameManager::inst;
  // After the win every client returns on its own timer anyway.
  if (lost.empty() || !gm || gm->gameState == GameState::EndGame) return;
  // The filter learns how many characters went before any replacement is created.
  if (CallFilter* f = CallFilter::Of(&world())) f->CreationsLost(playerTemplateLocation, lost.size());
  if (gm->gameState == GameState::Initiation) {
    // A set-up cut short cannot be taken up again: its calls come once.
    GiveUpWithoutCharacters();
    return;
  }
  if (net->IsMasterClient()) {
    HostRecreatePlayers();
    return;
  }
  // A running wait is not extended: if another member leaves 2 seconds into the default 3, the
  // clients still give up after 1 more.
  if (!giveUpTimer_) giveUpTimer_ = Invoke([this] { GiveUpWithoutCharacters(); }, recreateWait);
}

void PlayerManager::quitgame() {
  NetClient* net = NetClient::Of(&world());
  std::string line = myplayer ? myplayer->netPlayer.userId : std::string();
  Player* mine = myplayer ? myplayer->player.Get() : nullptr;
  world().GetLog().Info(line + "/" + (mine ? mine->gameObject().name : std::string()));
  // Comes before LeaveRoom because the destroy has to go out while this client is in the room.
  // RemovePlayer then returns at its local actor test, so no recovery starts.
  if (myplayer) RemovePlayer(myplayer->netPlayer);
  if (net) net->LeaveRoom();
  world().LoadScene(scene::Menu);
}

}  // namespace qm
