/*
 * Bobs a pickup around its origin and turns a touch into one effect on every client. On the master
 * OnTriggerEnter draws the spell index and sends ActivatedByPlayer; the handler then runs Apply
 * for the effect and UseUp to remove the pickup. The index travels with the call because separate
 * draws could give each client a different spell. UseUp runs even when Apply finds no character or
 * no valid spell, so a failed effect still uses the pickup up.
 */
#include "match/Pickup.h"

#include <string>

#include "match/PickupManager.h"
#include "match/PlayerManager.h"
#include "net/NetCatalogue.h"
#include "net/NetworkPlayer.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/physics/Collider.h"
#include "player/Player.h"
#include "player/PlayerAttack.h"
#include "presentation/AudioManager.h"
#include "presentation/ParticleManager.h"
#include "spells/SpellManager.h"

namespace qm {

void Pickup::Awake() {
  if (!netView) netView = gameObject().GetComponent<NetworkView>();
  if (NetworkView* v = netView.Get()) {
    v->On(std::string(rpc::ActivatedByPlayer), this, &Pickup::ActivatedByPlayer);
    v->Check(std::string(rpc::ActivatedByPlayer), this, &Pickup::CheckActivatedByPlayer);
  }
}

std::string Pickup::CheckActivatedByPlayer(std::int32_t playerID, std::int32_t randomSpellIndex) const {
  PlayerManager* pm = PlayerManager::inst;
  NetworkPlayer* rec = pm ? pm->GetPlayer(playerID) : nullptr;
  if (!rec || !rec->player) return "a pickup collected by no character of this match";
  SpellManager* spells = SpellManager::inst;
  // Without a registry the count is 0 and only -1 passes; with 5 spells, -1 to 4 pass.
  const auto count = spells ? static_cast<std::int32_t>(spells->spells.size()) : 0;
  // -1: the draw of a registry without spells, which a health pickup ignores.
  if (randomSpellIndex < -1 || randomSpellIndex >= count) return "a pickup's spell index outside the registry";
  return {};
}

void Pickup::Start() {
  originPos_ = targetPos_ = transform().position();
  if (ParticleManager* fx = ParticleManager::inst) fx->Create(fx->pickupSpawn, originPos_);
}

void Pickup::Update() {
  Vec3 pos = MoveTowards(transform().position(), targetPos_, bobSpeed * world().DeltaTime());
  transform().SetPosition(pos);
  // The exact comparison needs MoveTowards to end on the target itself; stopping just short of it
  // would keep the bob from ever turning.
  if (!(pos == targetPos_)) return;
  // With bobHeight 0.3 the target alternates between 0.15 above and 0.15 below the origin. On the
  // first frame the pickup is at its origin, which is not above it, so it rises first.
  float k = originPos_.y < pos.y ? -0.5f : 0.5f;
  targetPos_ = originPos_ + Vec3(0, k * bobHeight, 0);
}

void Pickup::OnTriggerEnter(Collider& other) {
  if (used_ || other.gameObject().tag != tags::Player) return;
  PlayerManager* pm = PlayerManager::inst;
  NetworkPlayer* rec = pm ? pm->GetPlayer(&other.gameObject()) : nullptr;
  Player* collector = rec ? rec->player.Get() : nullptr;
  if (!collector) return;  // a character not bound yet cannot collect
  NetClient* net = NetClient::Of(&world());
  // Other clients stop here and wait for the master's call, so one touch is not reported by each
  // of them.
  if (!net || !net->IsMasterClient() || !netView) return;
  // Drawn for health pickups too; their handler ignores it.
  const SpellData* held = collector->attack && collector->attack->curSpell ? collector->attack->curSpell->spell : nullptr;
  SpellManager* spells = SpellManager::inst;
  // Without a registry -1 is sent: the check lets it through, a health pickup ignores it, and a
  // spell pickup ends in Apply's range error.
  std::int32_t randomSpellIndex = spells ? spells->GetRandomSpellIndex(held) : -1;
  netView->Rpc(rpc::ActivatedByPlayer, RpcTarget::All, rec->networkID, randomSpellIndex);
}

void Pickup::ActivatedByPlayer(std::int32_t playerID, std::int32_t randomSpellIndex) {
  if (used_) return;  // two touches in one step, or a repeated call
  Apply(playerID, randomSpellIndex);
  if (AudioManager* am = AudioManager::inst) am->Play(am->pickup);
  UseUp();
}

void Pickup::Apply(std::int32_t playerID, std::int32_t randomSpellIndex) {
  Log& log = world().GetLog();
  PlayerManager* pm = PlayerManager::inst;
  NetworkPlayer* rec = pm ? pm->GetPlayer(playerID) : nullptr;
  Player* collector = rec ? rec->player.Get() : nullptr;
  if (!collector) {
    log.Error("ActivatedByPlayer: player " + std::to_string(playerID) + " has no character; the pickup is used up.");
    return;
  }
  if (type == PickupType::Health) {
    collector->Heal(healthToGive);
    return;
  }
  // The check on the call covers only the index that was sent, not spellToGive, so the range is
  // tested again here for whichever is used.
  std::int32_t index = randomSpell ? randomSpellIndex : spellToGive;
  SpellManager* spells = SpellManager::inst;
  std::int32_t count = spells ? static_cast<std::int32_t>(spells->spells.size()) : 0;
  if (index < 0 || index >= count) {
    log.Error("ActivatedByPlayer: the spell index " + std::to_string(index) + " is outside the registry of " +
              std::to_string(count) + " spells; the pickup is used up.");
    return;
  }
  if (collector->attack) collector->attack->GiveSpell(spells->spells[static_cast<std::size_t>(index)]);
}

void Pickup::UseUp() {
  // Set first, so a touch or call that comes before the object is gone finds the pickup used.
  used_ = true;
  if (auto* col = gameObject().GetComponent<Collider>()) col->SetEnabled(false);
  if (PickupManager* manager = PickupManager::inst) manager->Remove(&gameObject());
  // The creator undoes the creation so the room forgets the pickup (a later
  // joiner must not get it); the others drop their own copies.
  NetClient* net = NetClient::Of(&world());
  NetworkView* v = netView.Get();
  // All of these must hold for a network destroy. A pickup that was not network-created, or whose
  // view belongs to another client, is only destroyed locally.
  if (net && net->InRoom() && v && v->IsNetworkCreated() && v->IsMine() && v->CreatedObject() == &gameObject()) {
    net->NetworkDestroy(&gameObject());
    return;
  }
  world().Destroy(&gameObject());
}

}  // namespace qm
