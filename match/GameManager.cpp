/*
 * Drives one match through the states Initiation, PreGame, Playing and EndGame. Start reads the
 * mode and map from the room and asks the map loader for the map; the map-loaded event then sets
 * the kill height and announces this client, and the players-ready event opens PreGame. StartGame,
 * SetFinalScores and WinGame arrive through the network view, each with a check tied to the state.
 * CheckWinCondition must send the score table before the win, because WinGame moves the state to
 * EndGame and the table's check accepts it only in Playing.
 */
#include "match/GameManager.h"

#include <algorithm>

#include "match/PlayerManager.h"
#include "net/CallFilter.h"
#include "net/FinalScores.h"
#include "net/NetCatalogue.h"
#include "net/NetworkManager.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/resources/Resources.h"
#include "player/Player.h"
#include "world/MapLoader.h"

namespace qm {

void GameManager::Awake() {
  // A second instance removes its own object and returns before it registers anything, so both
  // slots keep pointing at the first.
  if (inst && inst.get() != this) {
    world().Destroy(&gameObject());
    return;
  }
  inst = this;
  // The base class has a slot of its own, through which code that knows only MatchRules reaches
  // this match.
  MatchRules::inst = this;
  gameState = GameState::Initiation;
  if (!netView) netView = gameObject().GetComponent<NetworkView>();
  // Each check takes the same arguments as its handler and returns the reason a call does not fit
  // the match, or an empty string when it fits.
  if (NetworkView* v = netView.Get()) {
    v->On(std::string(rpc::StartGame), this, &GameManager::StartGame);
    v->Check(std::string(rpc::StartGame), this, &GameManager::CheckStartGame);
    v->On(std::string(rpc::SetFinalScores), this, &GameManager::SetFinalScores);
    v->Check(std::string(rpc::SetFinalScores), this, &GameManager::CheckSetFinalScores);
    v->On(std::string(rpc::WinGame), this, &GameManager::WinGame);
    v->Check(std::string(rpc::WinGame), this, &GameManager::CheckWinGame);
  }
}

std::string GameManager::CheckStartGame() const {
  if (gameState != GameState::PreGame) return "a match start outside the countdown";
  return {};
}

std::string GameManager::CheckSetFinalScores(const Bytes& table) const {
  if (gameState != GameState::Playing) return "final scores outside play";
  // The size is tested before the parse, so an oversized table is refused without being read.
  if (table.size() > 1024) return "final scores that are not a table of this match";
  std::optional<std::vector<FinalScore>> scores = FinalScores::Read(table);
  PlayerManager* pm = PlayerManager::inst;
  if (!scores || !pm) return "final scores that are not a table of this match";
  // One unknown player or negative count refuses the table as a whole: with players 1 and 2
  // present, entries for 1 and 9 are refused together.
  for (const FinalScore& s : *scores)
    if (!pm->GetPlayer(s.playerId) || s.kills < 0) return "final scores that are not a table of this match";
  return {};
}

std::string GameManager::CheckWinGame(std::int32_t winningPlayer) const {
  if (gameState != GameState::Playing) return "a win outside play";
  PlayerManager* pm = PlayerManager::inst;
  if (!pm || !pm->GetPlayer(winningPlayer)) return "a win of a player this match does not have";
  return {};
}

void GameManager::OnEnable() {
  mapLoadedToken_ = onMapLoaded.Subscribe([this] { OnMapLoaded(); });
  playersReadyToken_ = onPlayersReady.Subscribe([this] { OnPlayersReady(); });
}

void GameManager::OnDisable() {
  // Without this, disabling and enabling again would leave two subscriptions and run OnMapLoaded
  // twice for one event.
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
  // Mode and limits are set before LoadMap is called, so they are in place whenever the map-loaded
  // event comes.
  if (!InitiateGameMode()) return;
  std::string map = MapFromRoom();
  if (map.empty()) {
    log.Error("There is no map under \"Maps\"; the match cannot be set up.");
    return;
  }
  if (MapLoader* loader = MapLoader::inst) loader->LoadMap(map);
}

std::string GameManager::MapFromRoom() const {
  NetClient* net = NetClient::Of(&world());
  const NetValue* value = net ? net->RoomProperty(roomprop::Map) : nullptr;
  const Resources* configured = world().GetService<Resources>();
  // Without a registered Resources service, a default-constructed one lists the maps.
  std::vector<std::string> maps =
      configured ? configured->List(respath::Maps, &world().GetLog()) : Resources().List(respath::Maps, &world().GetLog());
  // A property that is not a string gives a null name and takes the same fallback as a missing
  // one; the log line still describes its value.
  const std::string* name = value ? std::get_if<std::string>(value) : nullptr;
  if (name && std::find(maps.begin(), maps.end(), *name) != maps.end()) return *name;
  // This test must come before front(), which is undefined on an empty list. Start takes the empty
  // result as a sign to load nothing.
  if (maps.empty()) return {};
  world().GetLog().Error("The room property \"map\" is " + (value ? Describe(*value) : std::string("missing")) +
                         ", not a shipped map; the match is played on '" + maps.front() + "'.");
  return maps.front();
}

// Every client reads the same properties and falls back the same way, so
// a bad value cannot give one client another match than the rest.
bool GameManager::InitiateGameMode() {
  NetClient* net = NetClient::Of(&world());
  const NetValue* mode = net ? net->RoomProperty(roomprop::GameMode) : nullptr;
  const NetValue* prop = net ? net->RoomProperty(roomprop::GameModeProp) : nullptr;
  const std::int32_t* modeValue = mode ? std::get_if<std::int32_t>(mode) : nullptr;
  const std::int32_t* propValue = prop ? std::get_if<std::int32_t>(prop) : nullptr;
  const bool modeOk = modeValue && (*modeValue == 0 || *modeValue == 1);
  const bool propOk = propValue && *propValue >= roomprop::kMinGameModeProp && *propValue <= roomprop::kMaxGameModeProp;
  std::int32_t m = modeOk ? *modeValue : roomprop::kDefaultGameMode;
  // The second value means nothing without its mode, so a bad mode drops it too: mode 7 with 60
  // gives both defaults, while mode 1 with an out-of-range value keeps mode 1 and takes only the
  // default value.
  std::int32_t p = modeOk && propOk ? *propValue : roomprop::kDefaultGameModeProp;
  if (!modeOk || !propOk)
    world().GetLog().Error("The room properties \"gamemode\" (" + (mode ? Describe(*mode) : std::string("missing")) +
                           ") and \"gamemodeprop\" (" + (prop ? Describe(*prop) : std::string("missing")) +
                           ") are not a mode and a value from 1 to 3600; the match is played with mode " +
                           std::to_string(m) + " and " + std::to_string(p) + ".");
  gameMode = static_cast<GameModeType>(m);
  // The same number is a kill count or a time in seconds: 90 becomes winningScore under mode 0 and
  // timeLimit under mode 1. The other field keeps what it had.
  if (m == static_cast<std::int32_t>(GameModeType::ScoreBased)) {
    winningScore = p;
  } else if (m == static_cast<std::int32_t>(GameModeType::TimeBased)) {
    timeLimit = static_cast<float>(p);
  }
  return true;
}

void GameManager::OnMapLoaded() {
  MapLoader* loader = MapLoader::inst;
  // A lowest point of -2 gives a kill height of -6; without a loader the lowest point counts as 0,
  // giving -4.
  minYKillPos = (loader ? loader->GetLowestPoint() : 0.0f) - 4;
  // Where places from the wire may lie: the map, its spawn points, the
  // kill height and the parking place of the dead.
  if (CallFilter* f = CallFilter::Of(&world())) {
    // The box starts with the kill height and the parking place and is only ever widened, axis by
    // axis: lo (0, -6, 0) and a tile at (-3, 1, 8) give lo (-3, -6, 0).
    Vec3 lo{0, minYKillPos, 0}, hi = Player::kParkingPosition;
    auto grow = [&](Vec3 p) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    };
    if (loader)
      for (const Ref<GameObject>& t : loader->PlacedTiles())
        if (t) grow(t->transform.position());
    for (Vec3 p : spawnPoints) grow(p);
    f->SetWorldBounds(lo, hi);
  }
  NetClient* net = NetClient::Of(&world());
  NetworkManager* nm = NetworkManager::inst;
  // Sent last, so the kill height and bounds are set before the room hears that this client is in.
  if (net && net->InRoom() && nm && nm->netView) nm->netView->Rpc(rpc::ImInGame, RpcTarget::AllBuffered);
}

void GameManager::OnPlayersReady() { gameState = GameState::PreGame; }

void GameManager::Update() {
  // Only a timed match is polled each frame; a score match is decided when something else calls
  // CheckWinCondition.
  if (gameState != GameState::Playing || gameMode != GameModeType::TimeBased) return;
  NetClient* net = NetClient::Of(&world());
  if (!net || !net->IsMasterClient()) return;
  if (world().Time() > startTime_ + timeLimit) CheckWinCondition();
}

void GameManager::CheckWinCondition() {
  // Callers are expected to be the master: Update tests that before its call, and this method does
  // not test it again.
  if (gameState != GameState::Playing) return;
  NetworkPlayer* leader = GetWinningPlayer();
  bool holds = false;
  if (gameMode == GameModeType::TimeBased) {
    holds = world().Time() > startTime_ + timeLimit;
  } else if (gameMode == GameModeType::ScoreBased) {
    holds = leader && leader->score >= winningScore;
  }
  // A timed match without players has run out but has no leader, so nothing is sent and Update
  // tries again on the next frame.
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
  std::optional<std::vector<FinalScore>> scores = FinalScores::Read(table);
  if (!scores) {
    world().GetLog().Error("A \"SetFinalScores\" table that is not one was dropped.");
    return;
  }
  // Stays false when the table could not be read, so a dropped table does not shut out later kill
  // credits.
  scoresFinal_ = true;
  PlayerManager* pm = PlayerManager::inst;
  if (!pm) return;
  for (const FinalScore& s : *scores) {
    NetworkPlayer* rec = pm->GetPlayer(s.playerId);
    if (!rec) continue;
    rec->score = s.kills;
    // The count is held in both the record and the character. GetWinningPlayer reads the record,
    // which is all a leaver still has.
    if (Player* p = rec->player.Get()) p->SetScore(s.kills);
  }
}

NetworkPlayer* GameManager::GetWinningPlayer() const {
  PlayerManager* pm = PlayerManager::inst;
  if (!pm || pm->players.empty()) return nullptr;
  // Ties go to the lowest player id; a leaver counts with the kill count
  // its record kept.
  NetworkPlayer* best = pm->players.front().get();
  // The strict comparison keeps the earlier record on a tie, so the lowest id wins only as long as
  // players is ordered by id: scores 3, 5, 5 pick the second record.
  for (const auto& rec : pm->players)
    if (rec->score > best->score) best = rec.get();
  return best;
}

void GameManager::StartGame() {
  // The match starts once: a second "StartGame" (say, a countdown ending
  // after the match was already started or won) must not restart the clock.
  if (gameState != GameState::PreGame) return;
  gameState = GameState::Playing;
  // Taken from this client's own clock when the call arrives, so it may only be compared with this
  // client's world().Time(). It is set before the event so that listeners find the match running.
  startTime_ = world().Time();
  onGameStart.Invoke();
}

void GameManager::WinGame(std::int32_t winningPlayer) {
  // From here on the checks of all three calls return a reason, since none of them accepts
  // EndGame.
  gameState = GameState::EndGame;
  world().GetLog().Info("The match is won by player " + std::to_string(winningPlayer) + ".");
  onGameWin.Invoke(winningPlayer);
  // The pause, 4 seconds by default, leaves the winner on screen before the scene is left.
  Invoke([this] { GoBackToMenu(); }, endGameHangTime);
}

void GameManager::GoBackToMenu() {
  if (NetClient* net = NetClient::Of(&world()); net && net->InRoom())
    world().GetLog().Info("Back to the lobby of room '" + net->RoomName() + "'.");
  if (NetworkManager* nm = NetworkManager::inst) nm->HostBackToMenu();
}

// Turns negative once the time is up: start 10, limit 120 and time 131 give -1. Before StartGame
// it counts from 0, not from a real start.
float GameManager::TimeRemaining() const { return startTime_ + timeLimit - world().Time(); }

}  // namespace qm
