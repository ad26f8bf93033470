/*
 * Carries out a spell cast on the caster, all within one call: Initiate stores the cast and runs
 * Cast, which applies the effects and then destroys this object. Healing and the spawned object
 * are handled by each copy that runs Cast, while stun, damage and teleport go out from the isMine
 * copy alone, as calls to all clients. The caster is looked up by id through the roster and may be
 * absent, which the steps check for themselves.
 */
#include "player/SpellSelf.h"

#include "net/NetCatalogue.h"
#include "net/Serializer.h"
#include "platform/multiplayer/NetworkView.h"
#include "player/Player.h"
#include "player/PlayerRoster.h"
#include "world/MapLoader.h"

namespace qm {

void SpellSelf::Initiate(int casterID_, bool isMine_, const SpellData* spellData_) {
  casterID = casterID_;
  isMine = isMine_;
  spellData = spellData_;
  // Runs at once, so castPosition has to be set before Initiate for the spawned object to use it.
  Cast();
}

Player* SpellSelf::Caster() const {
  PlayerRoster* pm = PlayerRoster::inst;
  NetworkPlayer* rec = pm ? pm->GetPlayer(casterID) : nullptr;
  return rec ? rec->player.Get() : nullptr;
}

void SpellSelf::Cast() {
  if (!spellData) return;
  const SpellOnSelfCast& c = spellData->onSelfCast;
  Player* caster = Caster();
  if (c.doHealCaster && caster) caster->Heal(c.healthToCaster);
  if (c.doSpawnObject) {
    // Centred on the caster, as a ring or a burst around it should be.
    GameObject* fx = world().Instantiate(c.objectToSpawn, caster ? caster->transform().position() : castPosition);
    if (fx && c.objectToSpawnDestroyTime > 0) world().Destroy(fx, c.objectToSpawnDestroyTime);
  }
  // If every copy sent these calls, each target would be stunned or hit once per client.
  if (isMine) {
    if (c.doStunNearby)
      for (Player* p : GetNearbyPlayers(c.nearbyStunRange))
        if (p->netView) p->netView->Rpc(rpc::Stun, RpcTarget::All, c.nearbyStunDuration);
    if (c.doDamageNearby) {
      // One message is serialized and reused for each player in range; its direction is left at 0,
      // 0.
      SpellHitData hit{spellData->spellName, casterID, 0, 0};
      if (auto bytes = Serializer::Serialize(&hit))
        for (Player* p : GetNearbyPlayers(c.nearbyDamageRange))
          if (p->netView) p->netView->Rpc(rpc::Hit, RpcTarget::All, *bytes);
    }
    if (c.doTeleport) TeleportPlayer(c.teleportType);
  }
  world().Destroy(&gameObject());
}

std::vector<Player*> SpellSelf::GetNearbyPlayers(float range) const {
  std::vector<Player*> out;
  Player* caster = Caster();
  PlayerRoster* pm = PlayerRoster::inst;
  // Without a caster there is no centre to measure from, so nobody counts as near.
  if (!caster || !pm) return out;
  Vec3 from = caster->transform().position();
  for (auto& rec : pm->players) {
    Player* p = rec->player.Get();
    if (!p || p == caster) continue;
    // The range is inclusive: at range 3, a player exactly 3 away is affected.
    if (Distance(from, p->transform().position()) <= range) out.push_back(p);
  }
  return out;
}

void SpellSelf::TeleportPlayer(SpellTeleportType tpType) {
  Player* caster = Caster();
  PlayerRoster* pm = PlayerRoster::inst;
  if (!caster || !pm) return;
  Vec3 from = caster->transform().position();
  // The zero vector doubles as "no destination"; a case that finds nothing leaves it so, and the
  // check after the switch then skips the teleport.
  Vec3 target{};
  std::vector<NetworkPlayer*> others = pm->GetOtherPlayers(casterID);
  MapLoader* map = MapLoader::inst;
  switch (tpType) {
    case SpellTeleportType::RandomPosition: {
      if (!map) break;
      const auto& surface = map->GetSurfacePositions();
      // Relies on Range leaving out its upper end, since the size itself would be one past the
      // last index.
      if (!surface.empty()) target = surface[static_cast<std::size_t>(world().GetRandom().Range(0, static_cast<int>(surface.size())))];
      break;
    }
    case SpellTeleportType::RandomPlayer:
      if (!others.empty())
        target = others[static_cast<std::size_t>(world().GetRandom().Range(0, static_cast<int>(others.size())))]
                     ->player->transform().position();
      break;
    case SpellTeleportType::NearestPlayer: {
      // The flag lets the first player count whatever the distance; distances 4, 2, 3 then settle
      // on 2.
      float best = 0;
      bool any = false;
      for (NetworkPlayer* o : others) {
        float d = Distance(from, o->player->transform().position());
        if (!any || d < best) {
          best = d;
          any = true;
          target = o->player->transform().position();
        }
      }
      break;
    }
    case SpellTeleportType::FurthestPlayer: {
      // Starting from 0 needs no flag here, but a player at exactly the caster's position is not
      // chosen.
      float best = 0;
      for (NetworkPlayer* o : others) {
        float d = Distance(from, o->player->transform().position());
        if (d > best) {
          best = d;
          target = o->player->transform().position();
        }
      }
      break;
    }
    case SpellTeleportType::TopOfMap:
      if (!map) break;
      for (Vec3 p : map->GetSurfacePositions())
        if (p.y > target.y) target = p;
      break;
  }
  if (target == Vec3{}) return;  // no target (or exactly the origin)
  // Sent to all clients with the finished position, because a random choice made separately by
  // each could differ.
  if (caster->netView) caster->netView->Rpc(rpc::Teleport, RpcTarget::All, target);
}

}  // namespace qm
