#include "player/PlayerAttack.h"

#include <algorithm>
#include <cmath>

#include "net/CallFilter.h"
#include "net/NetCatalogue.h"
#include "net/NetworkPlayer.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/physics/PhysicsWorld.h"
#include "player/Player.h"
#include "player/PlayerInput.h"
#include "player/PlayerMove.h"
#include "player/PlayerUI.h"
#include "player/SpellProjectile.h"
#include "player/SpellSelf.h"
#include "presentation/AudioManager.h"
#include "spells/SpellManager.h"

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

const SpellData* PlayerAttack::HeldNamed(const std::string& spellName) const {
  if (curSpell && curSpell->spell && curSpell->spell->spellName == spellName) return curSpell->spell;
  return nullptr;
}

void PlayerAttack::RemoteCastSpell(bool, Vec3 spawnPos, const std::string& spellName) {
  if (HeldNamed(spellName)) {
    before_.reset();  // its caster has the new spell: the old one is done
    CastSpell(false, spawnPos);
    return;
  }
  if (!before_ || !player_) return;
  const std::optional<double> relayedAt = player_->netView ? player_->netView->RelayedAt() : std::nullopt;
  if (relayedAt) before_->nextAt = std::max(before_->nextAt.value_or(*relayedAt), *relayedAt) + before_->spell->cooldown;
  Cast(*before_->spell, false, spawnPos, relayedAt);
}

std::string PlayerAttack::CheckCastSpell(bool, Vec3 spawnPos, const std::string& spellName) const {
  if (!curSpell || !curSpell->spell || !player_) return "a cast by a character that holds no spell";
  // A spell handed out by the master reaches this client and the caster at
  // different times: what the caster cast before it had the new one comes
  // after the change here, and is the spell held before it.
  const bool held = HeldNamed(spellName) != nullptr;
  if (!held && !(before_ && before_->spell->spellName == spellName)) return "a cast of a spell the character does not hold";
  if (const CallFilter* f = CallFilter::Of(&world())) {
    if (std::string why = f->CheckPlace("a cast", spawnPos); !why.empty()) return why;
  } else if (!PlausiblePlace(spawnPos)) {
    return "a cast at a place that is not finite";
  }
  const std::optional<double> at = player_->netView ? player_->netView->RelayedAt() : std::nullopt;
  const std::optional<double>& next = held ? nextCastAt_ : before_->nextAt;
  if (at && next && *at < *next - kRelayTolerance) return "a cast before its spell's cooldown has passed";
  return {};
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
  // A peer's cast runs inside its call; the stamp is that call's.
  std::optional<double> relayedAt;
  if (!isMine && player_->netView) relayedAt = player_->netView->RelayedAt();
  if (relayedAt) nextCastAt_ = std::max(nextCastAt_.value_or(*relayedAt), *relayedAt) + spell.cooldown;
  Cast(spell, isMine, spawnPos, relayedAt);
}

void PlayerAttack::Cast(const SpellData& spell, bool isMine, Vec3 spawnPos, std::optional<double> relayedAt) {
  NoteCast(&spell, spawnPos, relayedAt);
  // The replay leaves ahead of what the cast sends (stuns, hits, the
  // teleport), so every receiver has the cast open when they arrive.
  if (isMine && player_->netView)
    player_->netView->Rpc(rpc::CastSpell, RpcTarget::Others, false, CastPosition(), spell.spellName);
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
  Hold(spell);
  nextCastAt_.reset();
}

void PlayerAttack::GiveSpell(const std::string& spellName) {
  SpellManager* reg = SpellManager::inst;
  const SpellData* spell = reg ? reg->GetSpell(spellName) : nullptr;
  if (!spell) {
    world().GetLog().Error("GiveSpell: the spell '" + spellName + "' is not in the registry.");
    return;
  }
  // Gifts to itself, as often as it likes, must not let a member cast
  // without waiting: only a pickup (the master's) makes the next cast free.
  Hold(spell);
}

void PlayerAttack::Hold(const SpellData* spell) {
  if (curSpell && curSpell->spell) before_ = Before{curSpell->spell, nextCastAt_};
  curSpell.emplace(spell);
  if (player_)
    if (PlayerUI* ui = player_->ui.Get()) ui->SetSpellIcon(spell->icon);
}

void PlayerAttack::Placed(Vec3 at) { placedAt_ = at; }

void PlayerAttack::LateUpdate() {
  // Faster than any run or fall; a copy gliding to the parking place takes
  // a few frames, so only the first frame of a leap names its origin.
  constexpr float kLeap = 2.0f;
  const Vec3 p = transform().position();
  const bool leap = lastPlace_ && Distance(p, *lastPlace_) > kLeap;
  if (leap && !leaping_ && !(*lastPlace_ == Player::kParkingPosition)) leftAt_ = *lastPlace_;
  leaping_ = leap;
  lastPlace_ = p;
}

void PlayerAttack::NoteCast(const SpellData* spell, Vec3 at, std::optional<double> relayedAt) {
  if (!spell) return;
  OpenCast c{spell, false, false, {}, {}, at, relayedAt};
  // What a self-cast sends leaves with it, ahead of the caster's next cast.
  self_.reset();
  if (spell->castType == SpellCastType::Self) {
    self_ = std::move(c);
    return;
  }
  if (casts_.size() >= kOpenProjectiles) casts_.erase(casts_.begin());
  casts_.push_back(std::move(c));
}

bool PlayerAttack::InReach(const OpenCast& c, const std::vector<Vec3>& victim, bool victimIsMine,
                           std::optional<double> hitAt, float range) const {
  // The sender's own call: its client decided the hit where it saw it.
  if (!hitAt) return true;
  const float margin = victimIsMine ? kReachMargin : kCopyReachMargin;
  std::optional<double> since;
  if (c.relayedAt) since = *hitAt - *c.relayedAt;
  const SpellData& s = *c.spell;
  if (s.castType == SpellCastType::Self) {
    if (since && *since > kSelfCastWindow) return false;
    return std::any_of(victim.begin(), victim.end(), [&](Vec3 v) { return Distance(v, c.at) <= range + margin; });
  }
  const double life = SpellProjectile::kLifetime;
  if (since && *since > life + kRelayTolerance) return false;
  // How far the projectile can have flown by the hit: sideways at its
  // speed, down (or up) by its drop under gravity, both ways by its wave.
  const float t = static_cast<float>(since ? std::clamp(*since + kRelayTolerance, 0.0, life) : life);
  const float drop = std::abs(s.projectileDrop);
  const float fall = 0.5f * std::abs(PhysicsSettings{}.gravity.y) * drop * t * t + drop * t;
  const float wave = s.projectileVelocityAffectorType == SpellVelocityAffectorType::None
                         ? 0.0f
                         : std::abs(s.projectileVelocityAffectorIntensity) * t;
  const float up = wave + (s.projectileDrop < 0 ? fall : 0.0f) + margin;
  const float down = wave + (s.projectileDrop > 0 ? fall : 0.0f) + margin;
  const float across = std::abs(s.projectileSpeed) * t + margin;
  return std::any_of(victim.begin(), victim.end(), [&](Vec3 v) {
    const float dy = v.y - c.at.y;
    return std::abs(v.x - c.at.x) <= across && dy <= up && dy >= -down;
  });
}

std::vector<Vec3> PlayerAttack::PlacesForReach() const {
  std::vector<Vec3> out{transform().position()};
  if (placedAt_) out.push_back(*placedAt_);
  if (leftAt_) out.push_back(*leftAt_);
  // A leap in this very frame has not been taken as one yet.
  if (lastPlace_ && !(*lastPlace_ == Player::kParkingPosition)) out.push_back(*lastPlace_);
  return out;
}

PlayerAttack::OpenCast* PlayerAttack::FindCast(const SpellData* spell, std::int32_t victimId, bool stun, const std::vector<Vec3>& victim,
                                               bool victimIsMine, std::optional<double> hitAt) {
  if (!spell) return nullptr;
  if (spell->castType == SpellCastType::Self) {
    if (!self_ || self_->spell != spell) return nullptr;
    const auto& used = stun ? self_->stunned : self_->struck;
    if (std::find(used.begin(), used.end(), victimId) != used.end()) return nullptr;
    const float range = stun ? spell->onSelfCast.nearbyStunRange : spell->onSelfCast.nearbyDamageRange;
    return InReach(*self_, victim, victimIsMine, hitAt, range) ? &*self_ : nullptr;
  }
  if (stun) return nullptr;
  for (OpenCast& c : casts_)
    if (c.spell == spell && !c.hitUsed && InReach(c, victim, victimIsMine, hitAt, 0)) return &c;
  return nullptr;
}

bool PlayerAttack::MayHit(const SpellData* spell, std::int32_t victimId, const std::vector<Vec3>& victim, bool victimIsMine,
                          std::optional<double> hitAt) const {
  if (!spell || (spell->castType == SpellCastType::Self && !spell->onSelfCast.doDamageNearby)) return false;
  return const_cast<PlayerAttack*>(this)->FindCast(spell, victimId, false, victim, victimIsMine, hitAt) != nullptr;
}

void PlayerAttack::NoteHit(const SpellData* spell, std::int32_t victimId, const std::vector<Vec3>& victim, bool victimIsMine,
                           std::optional<double> hitAt) {
  OpenCast* c = FindCast(spell, victimId, false, victim, victimIsMine, hitAt);
  if (!c) return;
  if (spell->castType == SpellCastType::Self) c->struck.push_back(victimId);
  else c->hitUsed = true;
}

bool PlayerAttack::MayStun(float duration, std::int32_t victimId, const std::vector<Vec3>& victim, bool victimIsMine,
                           std::optional<double> stunAt) const {
  if (!self_ || !self_->spell->onSelfCast.doStunNearby || self_->spell->onSelfCast.nearbyStunDuration != duration) return false;
  return const_cast<PlayerAttack*>(this)->FindCast(self_->spell, victimId, true, victim, victimIsMine, stunAt) != nullptr;
}

void PlayerAttack::NoteStun(float duration, std::int32_t victimId, const std::vector<Vec3>& victim, bool victimIsMine,
                            std::optional<double> stunAt) {
  if (MayStun(duration, victimId, victim, victimIsMine, stunAt)) self_->stunned.push_back(victimId);
}

bool PlayerAttack::MayTeleport() const { return self_ && self_->spell->onSelfCast.doTeleport && !self_->teleportUsed; }

void PlayerAttack::NoteTeleport() {
  if (MayTeleport()) self_->teleportUsed = true;
}

}  // namespace qm
