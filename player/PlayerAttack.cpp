#include "player/PlayerAttack.h"

#include "net/CallGuard.h"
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
    v->On(std::string(rpc::CastSpell), this, &PlayerAttack::CastSpell);
    v->On(std::string(rpc::GiveSpell), this, static_cast<void (PlayerAttack::*)(const std::string&)>(&PlayerAttack::GiveSpell));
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

void PlayerAttack::CastSpell(bool isMine, Vec3 spawnPos) {
  if (NetworkView* v = player_ ? player_->netView : nullptr; v && !CallGuard::Accept(*v, rpc::CastSpell)) return;
  if (!curSpell || !curSpell->spell || !player_) return;
  const SpellData& spell = *curSpell->spell;
  curSpell->OnCast();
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
  if (isMine && player_->netView) {
    player_->netView->Rpc(rpc::CastSpell, RpcTarget::Others, false, CastPosition());
    player_->onCastSpell.Invoke();
  }
  if (PlayerUI* ui = player_->ui.Get()) ui->SetCooldown(this);
}

void PlayerAttack::GiveSpell(const SpellData* spell) {
  if (!spell) return;
  curSpell.emplace(spell);
  if (player_)
    if (PlayerUI* ui = player_->ui.Get()) ui->SetSpellIcon(spell->icon);
}

void PlayerAttack::GiveSpell(const std::string& spellName) {
  if (NetworkView* v = player_ ? player_->netView : nullptr; v && !CallGuard::Accept(*v, rpc::GiveSpell)) return;
  SpellManager* reg = SpellManager::inst;
  const SpellData* spell = reg ? reg->GetSpell(spellName) : nullptr;
  if (!spell) {
    world().GetLog().Error("GiveSpell: the spell '" + spellName + "' is not in the registry.");
    return;
  }
  GiveSpell(spell);
}

}  // namespace qm
