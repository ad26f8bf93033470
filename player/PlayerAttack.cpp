#include "player/PlayerAttack.h"

#include <algorithm>
#include <cmath>

#include "net/CallFilter.h"
#include "net/NetCatalogue.h"
#include "net/NetworkPlayer.h"
#include "platform/multiplayer/NetworkView.h"
#include "player/Player.h"
#include "player/PlayerInput.h"
#include "player/PlayerMove.h"
#include "player/PlayerUI.h"
#include "presentation/AudioManager.h"
#include "spells/SpellManager.h"
#include "spells/SpellProjectile.h"
#include "spells/SpellSelf.h"

namespace qm {

void PlayerAttack::Awake() {
  if (NetworkView* v = gameObject().GetComponent<NetworkView>()) {
    // A replayed cast is never the receiver's own, whatever the wire says.
    v->On(std::string(rpc::CastSpell), this, &PlayerAttack::RemoteCastSpell);
    v->Check(std::string(rpc::CastSpell), this, &PlayerAttack::CheckCastSpell);
    v->On(std::string(rpc::GiveSpell), this, static_cast<void (PlayerAttack::*)(const std::string&)>(&PlayerAttack::GiveSpell));
    v->Check(std::string(rpc::GiveSpell), this, &PlayerAttack::CheckGiveSpell);
  }
}

void PlayerAttack::OnEnable() {
  if (player_ && player_->input) attackToken_ = player_->input->onAttackDown.Subscribe([this] { OnAttackInput(); });
}

void PlayerAttack::OnDisable() {
  if (player_ && player_->input) player_->input->onAttackDown.Unsubscribe(attackToken_);
}

Vec3 PlayerAttack::CastPosition() const {
  GameObject* p = spellSpawnPos.Get();
  return p ? p->transform.position() : transform().position();
}

void PlayerAttack::OnAttackInput() {
  if (!curSpell || !curSpell->CanCast() || !canAttack) return;
  CastSpell(true, CastPosition());
}

void PlayerAttack::RemoteCastSpell(bool, Vec3 spawnPos) { CastSpell(false, spawnPos); }

std::string PlayerAttack::CheckCastSpell(bool, Vec3 spawnPos) const {
  if (!curSpell || !curSpell->spell || !player_) return "a cast by a character that holds no spell";
  if (const CallFilter* f = CallFilter::Of(&world())) return f->CheckPlace("a cast", spawnPos);
  return PlausiblePlace(spawnPos) ? std::string() : "a cast at a place that is not finite";
}

std::string PlayerAttack::CheckGiveSpell(const std::string& spellName) const {
  SpellManager* reg = SpellManager::inst;
  if (spellName.size() > kMaxNameBytes || !reg || !reg->GetSpell(spellName)) return "a spell gift of a name the registry does not hold";
  return {};
}

void PlayerAttack::CastSpell(bool isMine, Vec3 spawnPos) {
  if (!curSpell || !curSpell->spell || !player_) return;
  const SpellData& spell = *curSpell->spell;
  curSpell->OnCast();
  NoteCast(&spell);
  // The replay leaves ahead of what the cast sends (stuns, hits, the
  // teleport), so every receiver has the cast open when they arrive.
  if (isMine && player_->netView) player_->netView->Rpc(rpc::CastSpell, RpcTarget::Others, false, CastPosition());
  std::int32_t casterID = player_->PlayerId();
  if (spell.castType == SpellCastType::Projectile) {
    GameObject* proj = world().Instantiate(spell.projectileTemplate, spawnPos);
    if (proj) {
      float f = player_->move ? player_->move->facingDirection() : 1.0f;
      proj->transform.SetLocalScale({f, 1, 1});
      if (auto* sp = proj->GetComponent<SpellProjectile>())
        sp->Initiate(SpellProjectileData(casterID, isMine, &spell, {spell.projectileSpeed * f, 0}));
    }
  } else {
    GameObject* obj = world().CreateObject("SelfSpell");
    auto* self = obj->AddComponent<SpellSelf>();
    self->isMine = isMine;
    self->spellData = &spell;
    self->casterID = casterID;
    self->castPosition = spawnPos;
    self->Cast();
  }
  if (AudioManager* am = AudioManager::inst) am->Play(player_->audioSource, spell.castSfx, true);
  if (isMine) player_->onCastSpell.Invoke();
  if (PlayerUI* ui = player_->ui.Get()) ui->SetCooldown(this);
}

void PlayerAttack::GiveSpell(const SpellData* spell) {
  if (!spell) return;
  curSpell.emplace(spell);
  if (player_)
    if (PlayerUI* ui = player_->ui.Get()) ui->SetSpellIcon(spell->icon);
}

void PlayerAttack::GiveSpell(const std::string& spellName) {
  SpellManager* reg = SpellManager::inst;
  const SpellData* spell = reg ? reg->GetSpell(spellName) : nullptr;
  if (!spell) {
    world().GetLog().Error("GiveSpell: the spell '" + spellName + "' is not in the registry.");
    return;
  }
  GiveSpell(spell);
}

void PlayerAttack::NoteCast(const SpellData* spell) {
  if (!spell) return;
  // What a self-cast sends leaves with it, ahead of the caster's next cast.
  self_.reset();
  if (spell->castType == SpellCastType::Self) {
    self_ = OpenCast{spell, false, false, {}, {}};
    return;
  }
  if (casts_.size() >= kOpenProjectiles) casts_.erase(casts_.begin());
  casts_.push_back({spell, false, false, {}, {}});
}

PlayerAttack::OpenCast* PlayerAttack::FindCast(const SpellData* spell, std::int32_t victimId, bool stun) {
  if (!spell) return nullptr;
  if (spell->castType == SpellCastType::Self) {
    if (!self_ || self_->spell != spell) return nullptr;
    const auto& used = stun ? self_->stunned : self_->struck;
    return std::find(used.begin(), used.end(), victimId) == used.end() ? &*self_ : nullptr;
  }
  if (stun) return nullptr;
  for (OpenCast& c : casts_)
    if (c.spell == spell && !c.hitUsed) return &c;
  return nullptr;
}

bool PlayerAttack::MayHit(const SpellData* spell, std::int32_t victimId) const {
  if (!spell || (spell->castType == SpellCastType::Self && !spell->onSelfCast.doDamageNearby)) return false;
  return const_cast<PlayerAttack*>(this)->FindCast(spell, victimId, false) != nullptr;
}

void PlayerAttack::NoteHit(const SpellData* spell, std::int32_t victimId) {
  OpenCast* c = FindCast(spell, victimId, false);
  if (!c) return;
  if (spell->castType == SpellCastType::Self) c->struck.push_back(victimId);
  else c->hitUsed = true;
}

bool PlayerAttack::MayStun(float duration, std::int32_t victimId) const {
  if (!self_ || !self_->spell->onSelfCast.doStunNearby || self_->spell->onSelfCast.nearbyStunDuration != duration) return false;
  return const_cast<PlayerAttack*>(this)->FindCast(self_->spell, victimId, true) != nullptr;
}

void PlayerAttack::NoteStun(float duration, std::int32_t victimId) {
  if (MayStun(duration, victimId)) self_->stunned.push_back(victimId);
}

bool PlayerAttack::MayTeleport() const { return self_ && self_->spell->onSelfCast.doTeleport && !self_->teleportUsed; }

void PlayerAttack::NoteTeleport() {
  if (MayTeleport()) self_->teleportUsed = true;
}

}  // namespace qm
