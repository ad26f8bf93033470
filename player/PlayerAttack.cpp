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
  NoteCast(&spell, spawnPos);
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

void PlayerAttack::NoteCast(const SpellData* spell, Vec3 at) {
  const float now = world().Time();
  std::erase_if(casts_, [now](const OpenCast& c) { return now - c.at > kProjectileReach; });
  // A flood of casts keeps no more than it could use.
  if (casts_.size() >= 64) casts_.erase(casts_.begin());
  casts_.push_back({spell, now, at, false, false, {}, {}});
}

const PlayerAttack::OpenCast* PlayerAttack::FindCast(const SpellData* spell, std::int32_t victimId, bool stun) const {
  const float now = world().Time();
  for (const OpenCast& c : casts_) {
    if (c.spell != spell) continue;
    const bool self = spell->castType == SpellCastType::Self;
    if (now - c.at > (self ? kSelfCastReach : kProjectileReach)) continue;
    if (!self && !stun && !c.hitUsed) return &c;
    const auto& used = stun ? c.stunned : c.struck;
    if (self && std::find(used.begin(), used.end(), victimId) == used.end()) return &c;
  }
  return nullptr;
}

bool PlayerAttack::InReach(const OpenCast& c, std::optional<Vec3> victimAt) const {
  // A self-cast's victims are the caster's to choose within its range; a
  // copy here may stand elsewhere for a moment (a teleport, a respawn), so
  // only a projectile's flight is held against where the victim is.
  if (!victimAt || c.spell->castType == SpellCastType::Self) return true;
  const float flown = std::max(std::fabs(c.spell->projectileSpeed), 1.0f) * (world().Time() - c.at + 1.0f);
  return Distance(*victimAt, c.from) <= flown + kReachMargin;
}

bool PlayerAttack::MayHit(const SpellData* spell, std::int32_t victimId, std::optional<Vec3> victimAt) const {
  if (!spell) return false;
  if (spell->castType == SpellCastType::Self && !spell->onSelfCast.doDamageNearby) return false;
  const OpenCast* c = FindCast(spell, victimId, false);
  return c && InReach(*c, victimAt);
}

void PlayerAttack::NoteHit(const SpellData* spell, std::int32_t victimId) {
  const OpenCast* found = spell ? FindCast(spell, victimId, false) : nullptr;
  if (!found) return;
  auto& c = const_cast<OpenCast&>(*found);
  if (spell->castType == SpellCastType::Self) c.struck.push_back(victimId);
  else c.hitUsed = true;
}

bool PlayerAttack::MayStun(float duration, std::int32_t victimId) const {
  for (const OpenCast& c : casts_) {
    const SpellOnSelfCast& s = c.spell->onSelfCast;
    if (c.spell->castType != SpellCastType::Self || !s.doStunNearby || s.nearbyStunDuration != duration) continue;
    if (FindCast(c.spell, victimId, true)) return true;
  }
  return false;
}

void PlayerAttack::NoteStun(float duration, std::int32_t victimId) {
  for (const OpenCast& c : casts_) {
    const SpellOnSelfCast& s = c.spell->onSelfCast;
    if (c.spell->castType != SpellCastType::Self || !s.doStunNearby || s.nearbyStunDuration != duration) continue;
    if (const OpenCast* open = FindCast(c.spell, victimId, true)) {
      const_cast<OpenCast&>(*open).stunned.push_back(victimId);
      return;
    }
  }
}

bool PlayerAttack::MayTeleport() const {
  const float now = world().Time();
  return std::any_of(casts_.begin(), casts_.end(), [now](const OpenCast& c) {
    return c.spell->castType == SpellCastType::Self && c.spell->onSelfCast.doTeleport && !c.teleportUsed &&
           now - c.at <= kSelfCastReach;
  });
}

void PlayerAttack::NoteTeleport() {
  const float now = world().Time();
  for (OpenCast& c : casts_)
    if (c.spell->castType == SpellCastType::Self && c.spell->onSelfCast.doTeleport && !c.teleportUsed &&
        now - c.at <= kSelfCastReach) {
      c.teleportUsed = true;
      return;
    }
}

}  // namespace qm
