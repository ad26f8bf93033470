/*
 * Fills the HUD's extra lines from match events and from the clock. While enabled it listens to
 * PlayerManager and GameManager: an initialized player names a panel, a credited kill joins the
 * feed, and a win writes the scoreboard. Update handles what depends on time, dropping old feed
 * lines and counting down the local player's respawn. The widgets are references set by BuildHud,
 * and a missing one is skipped.
 */
#include "app/game/HudFeed.h"

#include <algorithm>
#include <cmath>

#include "match/GameManager.h"
#include "platform/ui/UIText.h"
#include "player/Player.h"

namespace qm {

namespace {
// Empty when there is no manager or no record for the id.
std::string NameOf(std::int32_t id) {
  PlayerManager* pm = PlayerManager::inst;
  const NetworkPlayer* rec = pm ? pm->GetPlayer(id) : nullptr;
  return rec ? rec->netPlayer.name : std::string();
}
}  // namespace

std::string HudFeed::KillLine(const std::string& killer, const std::string& victim) {
  return killer + " killed " + victim;
}

std::string HudFeed::RespawnLine(float secondsLeft) {
  // Rounds up and never goes below 1: 2.1 seconds gives 3, and 0 or an overdue respawn still gives
  // 1.
  const int s = std::max(1, static_cast<int>(std::ceil(secondsLeft)));
  return "Respawn in " + std::to_string(s);
}

std::string HudFeed::ScoreboardText(const std::vector<const NetworkPlayer*>& players) {
  // Sorts a copy. Ties keep the order passed in: Ann 2, Bob 4, Cid 2 becomes Bob, Ann, Cid.
  std::vector<const NetworkPlayer*> order = players;
  // Most kills first; ties in player id order.
  std::stable_sort(order.begin(), order.end(), [](const NetworkPlayer* a, const NetworkPlayer* b) { return a->score > b->score; });
  std::string out;
  for (const NetworkPlayer* p : order) {
    if (!out.empty()) out += "\n";
    out += p->netPlayer.name + "  " + std::to_string(p->score) + (p->score == 1 ? " kill" : " kills");
  }
  return out;
}

void HudFeed::OnEnable() {
  if (PlayerManager* pm = PlayerManager::inst) {
    initToken_ = pm->onPlayerInitialized.Subscribe([this](std::int32_t id) { OnPlayerInitialized(id); });
    killToken_ = pm->onKillCredited.Subscribe([this](const KillCredit& k) { OnKill(k); });
  }
  if (GameManager* gm = GameManager::inst) winToken_ = gm->onGameWin.Subscribe([this](std::int32_t w) { OnGameWin(w); });
}

// The handlers capture this component, so they must not stay subscribed once it is disabled. The
// tokens from OnEnable identify them.
void HudFeed::OnDisable() {
  if (PlayerManager* pm = PlayerManager::inst) {
    pm->onPlayerInitialized.Unsubscribe(initToken_);
    pm->onKillCredited.Unsubscribe(killToken_);
  }
  if (GameManager* gm = GameManager::inst) gm->onGameWin.Unsubscribe(winToken_);
}

void HudFeed::OnPlayerInitialized(std::int32_t id) {
  if (id < 0 || static_cast<std::size_t>(id) >= panels.size()) return;
  PlayerManager* pm = PlayerManager::inst;
  const NetworkPlayer* rec = pm ? pm->GetPlayer(id) : nullptr;
  if (!rec) return;
  Panel& p = panels[static_cast<std::size_t>(id)];
  if (UIText* t = p.name.Get()) t->text = rec->netPlayer.name;
  if (GameObject* mark = p.youMark.Get()) mark->SetActive(rec->netPlayer.isLocal);
}

void HudFeed::OnKill(const KillCredit& kill) {
  // Lines are appended in order of time, so the first is the oldest and the one to go when a
  // fourth arrives.
  feed_.push_back({KillLine(NameOf(kill.killer), NameOf(kill.victim)), world().Time() + kFeedSeconds});
  if (feed_.size() > kFeedLines) feed_.erase(feed_.begin());
  ShowFeed();
}

void HudFeed::ShowFeed() {
  UIText* t = killFeed.Get();
  if (!t) return;
  std::string text;
  for (const FeedLine& l : feed_) text += (text.empty() ? "" : "\n") + l.text;
  t->text = text;
}

void HudFeed::OnGameWin(std::int32_t /*winner*/) {
  PlayerManager* pm = PlayerManager::inst;
  UIText* t = scoreboard.Get();
  if (!pm || !t) return;
  std::vector<const NetworkPlayer*> all;
  for (const auto& rec : pm->players) all.push_back(rec.get());
  t->text = ScoreboardText(all);
  t->gameObject().SetActive(true);
  // Update writes this line again only while the game state is Playing.
  if (UIText* r = respawnText.Get()) r->text.clear();
}

void HudFeed::Update() {
  const float now = world().Time();
  const std::size_t before = feed_.size();
  std::erase_if(feed_, [now](const FeedLine& l) { return l.until <= now; });
  // The text is rebuilt only when a line has expired; an emptied feed clears it.
  if (feed_.size() != before) ShowFeed();

  UIText* r = respawnText.Get();
  if (!r) return;
  GameManager* gm = GameManager::inst;
  PlayerManager* pm = PlayerManager::inst;
  const Player* mine = pm && pm->myplayer ? pm->myplayer->player.Get() : nullptr;
  const bool waiting = mine && gm && gm->gameState == GameState::Playing && mine->curState == PlayerState::Dead;
  if (waiting) {
    // respawnTime is a point on the world's clock: 20 at time 17.4 leaves 2.6 and shows 3.
    r->text = RespawnLine(mine->respawnTime - now);
  } else if (respawnShown_) {
    // Runs once, on the first frame after the wait ends, since respawnShown_ turns false below.
    r->text.clear();
  }
  respawnShown_ = waiting;
}

}  // namespace qm
