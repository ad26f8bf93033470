/*
 * Runs the countdown, the clock and the winner's text from the GameManager's events and state. The
 * players-ready event starts the Countdown routine, and its end sets countdownOver_ and lets the
 * master send StartGame. The same flag lets a client that becomes master later send it instead.
 * The HUD does not set the match state itself; it only asks for the start by network call.
 */
#include "match/GameUI.h"

#include <cmath>
#include <string>

#include "match/GameManager.h"
#include "match/PlayerManager.h"
#include "net/NetCatalogue.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/ui/UIText.h"
#include "player/Player.h"
#include "player/PlayerUI.h"
#include "presentation/AudioManager.h"

namespace qm {

void GameUI::Awake() {
  if (inst && inst.get() != this) {
    world().Destroy(&gameObject());
    return;
  }
  inst = this;
}

void GameUI::OnEnable() {
  if (NetClient* net = NetClient::Of(&world()))
    masterToken_ = net->onMasterSwitched.Subscribe([this](const RoomMember&) {
      // A switch during the countdown needs nothing here, because the countdown's own end tests
      // who is master by then.
      if (countdownOver_) StartIfMaster();
    });
  GameManager* gm = GameManager::inst;
  // The GameManager must already be awake at this point; without it neither of its events is
  // subscribed.
  if (!gm) return;
  readyToken_ = gm->onPlayersReady.Subscribe([this] { OnPlayersReady(); });
  winToken_ = gm->onGameWin.Subscribe([this](std::int32_t w) { OnGameWin(w); });
}

void GameUI::OnDisable() {
  if (NetClient* net = NetClient::Of(&world())) net->onMasterSwitched.Unsubscribe(masterToken_);
  GameManager* gm = GameManager::inst;
  if (!gm) return;
  gm->onPlayersReady.Unsubscribe(readyToken_);
  gm->onGameWin.Unsubscribe(winToken_);
}

void GameUI::Start() {
  NetClient* net = NetClient::Of(&world());
  // Without a client the count is 0 and every panel is hidden.
  std::size_t members = net ? net->Members().size() : 0;
  for (std::size_t i = 0; i < playerUIs.size(); ++i)
    if (GameObject* panel = playerUIs[i].Get()) panel->SetActive(i < members);
}

void GameUI::OnPlayersReady() { StartRoutine(Countdown(kCountdownFrom)); }

Routine GameUI::Countdown(int countdownFrom) {
  int count = countdownFrom;
  ShowCenter(true);
  // From 3 this shows 3, 2 and 1 for a second each. The start value must not be negative, since
  // counting down would then move away from 0.
  while (count != 0) {
    if (UIText* t = centerText.Get()) t->text = std::to_string(count);
    if (AudioManager* am = AudioManager::inst) am->Play(am->countdownBeep);
    co_await WaitSeconds{1.0f};
    --count;
  }
  ShowCenter(false);
  if (AudioManager* am = AudioManager::inst) am->Play(am->countdownGo);
  // Set on every client, master or not, so that the master-switch handler can still start the
  // match later.
  countdownOver_ = true;
  StartIfMaster();
}

void GameUI::StartIfMaster() {
  NetClient* net = NetClient::Of(&world());
  GameManager* gm = GameManager::inst;
  // countdownOver_ stays true, so the PreGame test is what keeps a master switch during play from
  // sending another start.
  if (net && net->IsMasterClient() && gm && gm->gameState == GameState::PreGame && gm->netView)
    gm->netView->Rpc(rpc::StartGame, RpcTarget::All);
}

std::string GameUI::RemainingSecondsText(float remaining) {
  // The integer cast also removes the sign of a negative zero: -0.5 truncates to -0.0 and prints
  // as "0".
  return std::to_string(static_cast<long long>(std::trunc(remaining)));
}

void GameUI::Update() {
  GameManager* gm = GameManager::inst;
  // Writing stops when play ends, so the header keeps its last value.
  if (!gm || gm->gameState != GameState::Playing || gm->gameMode != GameModeType::TimeBased) return;
  if (UIText* t = headerText.Get()) t->text = RemainingSecondsText(gm->StartTime() + gm->timeLimit - world().Time());
}

void GameUI::OnGameWin(std::int32_t winningPlayer) {
  ShowCenter(true);
  if (AudioManager* am = AudioManager::inst) am->Play(am->winFanfare);
  UIText* t = centerText.Get();
  PlayerManager* pm = PlayerManager::inst;
  NetworkPlayer* rec = pm ? pm->GetPlayer(winningPlayer) : nullptr;
  if (!t || !rec) return;
  t->text = rec->netPlayer.name + " Wins";
  if (PlayerUI* panel = PanelOf(winningPlayer)) t->color = panel->playerColor;
}

PlayerUI* GameUI::PanelOf(std::int32_t playerID) const {
  PlayerManager* pm = PlayerManager::inst;
  NetworkPlayer* rec = pm ? pm->GetPlayer(playerID) : nullptr;
  // A character without a panel link falls through to the search by id below.
  if (Player* p = rec ? rec->player.Get() : nullptr)
    if (PlayerUI* ui = p->ui.Get()) return ui;
  // A winner who has left has no character: its panel is still the HUD's.
  for (const Ref<GameObject>& o : playerUIs)
    if (PlayerUI* ui = o ? o->GetComponent<PlayerUI>() : nullptr; ui && ui->id == playerID) return ui;
  return nullptr;
}

void GameUI::ShowCenter(bool on) {
  if (UIText* t = centerText.Get()) t->gameObject().SetActive(on);
}

}  // namespace qm
