/*
 * Keeps one player's panel in step with that player's character. Enabling subscribes to the
 * roster's announcement; when the announced id is the panel's own, panel and character are linked
 * to each other, and the refresh methods then read hearts and score through that link. Update
 * polls two things: the reconnecting box and, while a cooldown is flagged, the fill of the spell
 * overlay.
 */
#include "player/PlayerUI.h"

#include <cmath>

#include "platform/render/Sprite.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIText.h"
#include "player/Player.h"
#include "player/PlayerAttack.h"
#include "player/PlayerRoster.h"
#include "presentation/Shake.h"

namespace qm {

void PlayerUI::OnEnable() {
  if (PlayerRoster* pm = PlayerRoster::inst)
    token_ = pm->onPlayerInitialized.Subscribe([this](std::int32_t id_) { OnPlayerInitialized(id_); });
}

void PlayerUI::OnDisable() {
  if (PlayerRoster* pm = PlayerRoster::inst) pm->onPlayerInitialized.Unsubscribe(token_);
}

void PlayerUI::OnPlayerInitialized(std::int32_t playerID) {
  if (playerID != id) return;
  PlayerRoster* pm = PlayerRoster::inst;
  NetworkPlayer* rec = pm ? pm->GetPlayer(playerID) : nullptr;
  Player* p = rec ? rec->player.Get() : nullptr;
  player = p;
  if (p) p->ui = this;
  if (UIText* t = scoreText.Get()) t->text = std::to_string(rec ? rec->score : 0);
}

void PlayerUI::UpdateHealth() {
  Player* p = player.Get();
  if (!p) return;
  // With too few hearts the display is left as it was: maxHp 5 with 4 hearts logs the error and
  // changes nothing.
  if (static_cast<std::int32_t>(hearts.size()) < p->maxHp) {
    world().GetLog().Error("Player's max hp exceeds the amount of UI hearts they have! Add more.");
    return;
  }
  std::int32_t n = static_cast<std::int32_t>(hearts.size());
  for (std::int32_t i = 0; i < n; ++i)
    if (GameObject* h = hearts[static_cast<std::size_t>(i)].Get()) h->SetActive(i < p->curHp);
  if (p->curHp < n && !hearts.empty())
    if (GameObject* first = hearts.front().Get(); first && first->parent())
      if (Shake* s = Shake::inst) s->ShakeObject(first->parent(), 0.3f, 5, 150);
}

void PlayerUI::UpdateScore() {
  Player* p = player.Get();
  if (UIText* t = scoreText.Get(); t && p) t->text = std::to_string(p->score);
}

void PlayerUI::SetSpellIcon(const std::string& icon) {
  if (UIImage* img = spellIcon.Get()) img->sprite = Sprite::FromPath(icon);
}

void PlayerUI::SetCooldown(PlayerAttack*) { spellCooldownActive = true; }

std::string PlayerUI::ReconnectingText(double secondsLeft) {
  // Rounds up, so 2.1 seconds left reads as 3, and 0 shows only when no time remains. A deadline
  // already passed also gives 0.
  long long s = secondsLeft > 0 ? static_cast<long long>(std::ceil(secondsLeft)) : 0;
  return "Reconnecting...\n" + std::to_string(s) + "s left";
}

void PlayerUI::ShowReconnecting() {
  GameObject* box = reconnecting.Get();
  if (!box) return;
  PlayerRoster* pm = PlayerRoster::inst;
  NetworkPlayer* rec = pm ? pm->GetPlayer(id) : nullptr;
  const bool show = rec && rec->inactive;
  if (box->activeSelf() != show) box->SetActive(show);
  if (!show) return;
  // seatEndsAt is a point on the world's clock, not a duration, so the current time is subtracted.
  std::string text = ReconnectingText(rec->seatEndsAt - world().TimeExact());
  if (UIText* t = reconnectingText.Get(); t && t->text != text) t->text = text;
}

void PlayerUI::Update() {
  ShowReconnecting();
  if (!spellCooldownActive) return;
  Player* p = player.Get();
  // Returning here keeps the flag set, so the overlay resumes once the character holds a spell
  // again.
  if (!p || !p->attack || !p->attack->curSpell) return;
  // The overlay shows the share still to wait: progress 0.25 gives a fill of 0.75. At full
  // progress the 0 is written first and the flag cleared after, so the overlay ends empty.
  float fill = Clamp01(1 - p->attack->curSpell->GetCooldownProgress());
  if (UIImage* img = spellCooldown.Get()) img->fillAmount = fill;
  if (fill == 0) spellCooldownActive = false;
}

}  // namespace qm
