#include "match/GameManager.h"

#include "match/PlayerManager.h"
#include "net/CallGuard.h"
#include "net/FinalScores.h"
#include "net/NetCatalogue.h"
#include "net/NetworkManager.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "player/Player.h"
#include "world/MapLoader.h"

namespace qm {

void GameManager::Awake() {
  if (inst && inst.get() != this) {
    world().Destroy(&gameObject());
    return;
  }
  inst = this;
  gameState = GameState::Initiation;
  if (!netView) netView = gameObject().GetComponent<NetworkView>();
  if (NetworkView* v = netView.Get()) {
    v->On(std::string(rpc::StartGame), this, &GameManager::StartGame);
    v->On(std::string(rpc::SetFinalScores), this, &GameManager::SetFinalScores);
    v->On(std::string(rpc::WinGame), this, &GameManager::WinGame);
  }
}

void GameManager::OnEnable() {
  mapLoadedToken_ = onMapLoaded.Subscribe([this] { OnMapLoaded(); });
  playersReadyToken_ = onPlayersReady.Subscribe([this] { OnPlayersReady(); });
}

void GameManager::OnDisable() {
  onMapLoaded.Unsubscribe(mapLoadedToken_);
  onPlayersReady.Unsubscribe(playersReadyToken_);
}

void GameManager::Start() {
  NetClient* net = NetClient::Of(&world());
  Log& log = world().GetLog();
  if (!net || !net->InRoom()) {
    log.Error("Cannot directly play this scene before connecting to network! <b>Start game in Menu scene.</b>");
    return;
  }
  if (!InitiateGameMode()) return;
  const NetValue* map = net->RoomProperty(roomprop::Map);
  if (!map || !std::holds_alternative<std::string>(*map)) {
    log.Error("The room property \"map\" is missing; the match cannot be set up.");
    return;
  }
  if (MapLoader* loader = MapLoader::inst) loader->LoadMap(std::get<std::string>(*map));
}

bool GameManager::InitiateGameMode() {
  NetClient* net = NetClient::Of(&world());
  const NetValue* mode = net ? net->RoomProperty(roomprop::GameMode) : nullptr;
  const NetValue* prop = net ? net->RoomProperty(roomprop::GameModeProp) : nullptr;
  if (!mode || !prop || !std::holds_alternative<std::int32_t>(*mode) || !std::holds_alternative<std::int32_t>(*prop)) {
    world().GetLog().Error("The room properties \"gamemode\" and \"gamemodeprop\" must be integers; the match cannot be set up.");
    return false;
  }
  std::int32_t m = std::get<std::int32_t>(*mode), p = std::get<std::int32_t>(*prop);
  gameMode = static_cast<GameModeType>(m);
  if (m == static_cast<std::int32_t>(GameModeType::ScoreBased)) {
    winningScore = p;
  } else if (m == static_cast<std::int32_t>(GameModeType::TimeBased)) {
    timeLimit = static_cast<float>(p);
  }
  return true;
}

void GameManager::OnMapLoaded() {
  MapLoader* loader = MapLoader::inst;
  minYKillPos = (loader ? loader->GetLowestPoint() : 0.0f) - 4;
  NetClient* net = NetClient::Of(&world());
  NetworkManager* nm = NetworkManager::inst;
  if (net && net->InRoom() && nm && nm->netView) nm->netView->Rpc(rpc::ImInGame, RpcTarget::AllBuffered);
}

void GameManager::OnPlayersReady() { gameState = GameState::PreGame; }

void GameManager::Update() {
  if (gameState != GameState::Playing || gameMode != GameModeType::TimeBased) return;
  NetClient* net = NetClient::Of(&world());
  if (!net || !net->IsMasterClient()) return;
  if (world().Time() > startTime_ + timeLimit) CheckWinCondition();
}

void GameManager::CheckWinCondition() {
  if (gameState != GameState::Playing) return;
  NetworkPlayer* leader = GetWinningPlayer();
  bool holds = false;
  if (gameMode == GameModeType::TimeBased) {
    holds = world().Time() > startTime_ + timeLimit;
  } else if (gameMode == GameModeType::ScoreBased) {
    holds = leader && leader->score >= winningScore;
  }
  if (!holds || !leader || !netView) return;
  // The counts the win was decided on travel ahead of it, so every client
  // ends the match showing them, whatever credits are still under way.
  std::vector<FinalScore> table;
  if (PlayerManager* pm = PlayerManager::inst)
    for (const auto& rec : pm->players) table.push_back({rec->networkID, rec->score});
  netView->Rpc(rpc::SetFinalScores, RpcTarget::All, FinalScores::Write(table));
  netView->Rpc(rpc::WinGame, RpcTarget::All, leader->networkID);
}

void GameManager::SetFinalScores(const Bytes& table) {
  if (netView && !CallGuard::Accept(*netView, rpc::SetFinalScores)) return;
  std::optional<std::vector<FinalScore>> scores = FinalScores::Read(table);
  if (!scores) {
    world().GetLog().Error("A \"SetFinalScores\" table that is not one was dropped.");
    return;
  }
  scoresFinal_ = true;
  PlayerManager* pm = PlayerManager::inst;
  if (!pm) return;
  for (const FinalScore& s : *scores) {
    NetworkPlayer* rec = pm->GetPlayer(s.playerId);
    if (!rec) continue;
    rec->score = s.kills;
    if (Player* p = rec->player.Get()) p->SetScore(s.kills);
  }
}

NetworkPlayer* GameManager::GetWinningPlayer() const {
  PlayerManager* pm = PlayerManager::inst;
  if (!pm || pm->players.empty()) return nullptr;
  // Ties go to the lowest player id; a leaver counts with the kill count
  // its record kept.
  NetworkPlayer* best = pm->players.front().get();
  for (const auto& rec : pm->players)
    if (rec->score > best->score) best = rec.get();
  return best;
}

void GameManager::StartGame() {
  if (netView && !CallGuard::Accept(*netView, rpc::StartGame)) return;
  // The match starts once: a second "StartGame" (say, a countdown ending
  // after the match was already started or won) must not restart the clock.
  if (gameState != GameState::PreGame) return;
  gameState = GameState::Playing;
  startTime_ = world().Time();
  onGameStart.Invoke();
}

void GameManager::WinGame(std::int32_t winningPlayer) {
  if (netView && !CallGuard::Accept(*netView, rpc::WinGame)) return;
  gameState = GameState::EndGame;
  world().GetLog().Info("The match is won by player " + std::to_string(winningPlayer) + ".");
  onGameWin.Invoke(winningPlayer);
  Invoke([this] { GoBackToMenu(); }, endGameHangTime);
}

void GameManager::GoBackToMenu() {
  if (NetClient* net = NetClient::Of(&world()); net && net->InRoom())
    world().GetLog().Info("Back to the lobby of room '" + net->RoomName() + "'.");
  if (NetworkManager* nm = NetworkManager::inst) nm->HostBackToMenu();
}

float GameManager::TimeRemaining() const { return startTime_ + timeLimit - world().Time(); }

}  // namespace qm
