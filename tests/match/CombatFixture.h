// A running match (set up and started) of 2-4 clients, with helpers for
// the combat tests: player ids by client, spell definitions made for one
// test and added to every client's registry in the same place, and a probe
// that records the remote calls a client runs on the characters' views.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "match/GameUI.h"
#include "match/PickupManager.h"
#include "net/Serializer.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIText.h"
#include "player/PlayerAttack.h"
#include "player/PlayerInput.h"
#include "player/PlayerMove.h"
#include "player/PlayerUI.h"
#include "spells/SpellManager.h"
#include "tests/match/MatchFixture.h"
#include "world/MapLoader.h"

namespace qm::test {

// One remote call as a client ran it on a character's view.
struct CallRecord {
  std::string name;
  int target = -1;  // player id of the character whose view carried it
  Bytes bytes;
  float number = 0;
  Vec3 vector;
};

// Records the calls of interest on one character's view; the list is shared
// by every probe of one client, so it keeps the order of the calls.
class CallProbe : public Component {
 public:
  std::vector<CallRecord>* log = nullptr;
  int id = -1;

  void Attach(NetworkView& v) {
    v.On("Hit", this, &CallProbe::OnHit);
    v.On("Stun", this, &CallProbe::OnStun);
    v.On("Teleport", this, &CallProbe::OnTeleport);
    v.On("CastSpell", this, &CallProbe::OnCast);
    v.On("GiveSpell", this, &CallProbe::OnGive);
  }
  void OnHit(const Bytes& b) { log->push_back({"Hit", id, b, 0, {}}); }
  void OnStun(float d) { log->push_back({"Stun", id, {}, d, {}}); }
  void OnTeleport(Vec3 p) { log->push_back({"Teleport", id, {}, 0, p}); }
  void OnCast(bool, Vec3 p, const std::string&) { log->push_back({"CastSpell", id, {}, 0, p}); }
  void OnGive(const std::string&) { log->push_back({"GiveSpell", id, {}, 0, {}}); }
};

class CombatFixture : public MatchFixture {
 protected:
  // The registries point into defs_: the worlds go first.
  ~CombatFixture() override { clients.clear(); }

  // Every client in the match, the characters free to move and cast, no
  // pickups unless a test asks for them.
  void Play(int players, const std::string& map = "Arena", int mode = 0, int prop = 5) {
    StartPlaying(players, map, mode, prop);
    for (auto& c : clients)
      if (PickupManager* pm = c->In([] { return PickupManager::inst.get(); })) pm->maxPickups = 0;
    // Every first spell has arrived before a test gives its own.
    ASSERT_TRUE(StepUntil([&] {
      for (auto& c : clients)
        for (int id = 0; id < players; ++id)
          if (!c->Character(id) || !c->Character(id)->attack->curSpell) return false;
      return true;
    }));
    // A new spell casts at once only when the clock reads more than its
    // cooldown (last cast time 0): let the young worlds age a little.
    StepSeconds(2);
  }

  // The player id of the client's own character.
  int IdOf(Client& c) {
    for (auto& rec : c.Players()->players)
      if (rec->netPlayer.actorNumber == c.net->LocalActor()) return rec->networkID;
    return -1;
  }
  Player* Mine(Client& c) { return c.Character(IdOf(c)); }

  // Appends a definition to every client's registry (same position everywhere).
  const SpellData& AddSpell(SpellData d) {
    defs_.push_back(std::move(d));
    for (auto& c : clients) c->In([&] { SpellManager::inst->spells.push_back(&defs_.back()); });
    return defs_.back();
  }

  // The owner gives its character the spell by name, as the game does.
  void Give(Client& owner, const std::string& name) {
    Player* p = Mine(owner);
    owner.In([&] { p->netView->Rpc(rpc::GiveSpell, RpcTarget::All, name); });
    int id = IdOf(owner);
    ASSERT_TRUE(StepUntil([&] {
      for (auto& c : clients) {
        Player* copy = c->Character(id);
        if (!copy->attack->curSpell || copy->attack->curSpell->spell->spellName != name) return false;
      }
      return true;
    }));
  }

  // Probes on every character's view of this client; returns its call log.
  std::vector<CallRecord>& Probe(Client& c) {
    auto log = std::make_unique<std::vector<CallRecord>>();
    std::vector<CallRecord>* out = log.get();
    logs_.push_back(std::move(log));
    c.In([&] {
      for (auto& rec : c.Players()->players) {
        Player* p = rec->player.Get();
        if (!p) continue;
        auto* probe = p->gameObject().AddComponent<CallProbe>();
        probe->log = out;
        probe->id = rec->networkID;
        probe->Attach(*p->netView);
      }
    });
    return *out;
  }

  // Objects of the client whose name starts with `prefix` (copies of a template).
  int CountNamed(Client& c, const std::string& name) {
    int n = 0;
    for (GameObject* o : c.world->RootObjects())
      if (o->name == name && !o->removed()) ++n;
    return n;
  }

  static SpellData Projectile(std::string name, float speed, float drop = 0) {
    SpellData d;
    d.spellName = std::move(name);
    d.castType = SpellCastType::Projectile;
    d.cooldown = 1;
    d.castSfx = "cast-fire";
    d.projectileTemplate = "Spells/Fireball";
    d.projectileSpeed = speed;
    d.projectileDrop = drop;
    return d;
  }
  static SpellData Self(std::string name) {
    SpellData d;
    d.spellName = std::move(name);
    d.castType = SpellCastType::Self;
    d.cooldown = 1;
    d.castSfx = "heal";
    return d;
  }

 private:
  std::deque<SpellData> defs_;
  std::vector<std::unique_ptr<std::vector<CallRecord>>> logs_;
};

}  // namespace qm::test
