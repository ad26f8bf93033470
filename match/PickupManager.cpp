/*
 * Creates pickups on the master at random times and places, and clears them when another scene
 * starts loading. OnMapLoaded fills spawnPositions_, and until then SpawnPickup does nothing.
 * Update sets the next time and spawns if the cap has room. A place under the cap is freed by
 * Remove when a pickup is collected, or by Update's sweep of objects that are gone.
 */
#include "match/PickupManager.h"

#include <algorithm>

#include "match/GameManager.h"
#include "net/CallFilter.h"
#include "net/NetCatalogue.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "world/MapLoader.h"

namespace qm {

void PickupManager::Awake() {
  if (inst && inst.get() != this) {
    world().Destroy(&gameObject());
    return;
  }
  inst = this;
  if (CallFilter* f = CallFilter::Of(&world())) f->AllowCreation(std::string(respath::Pickups), false);
}

void PickupManager::OnEnable() {
  if (GameManager* gm = GameManager::inst) mapLoadedToken_ = gm->onMapLoaded.Subscribe([this] { OnMapLoaded(); });
  leavingToken_ = world().onSceneLoadStarted.Subscribe([this](const std::string&) { DestroyPickups(); });
}

void PickupManager::OnDisable() {
  if (GameManager* gm = GameManager::inst) gm->onMapLoaded.Unsubscribe(mapLoadedToken_);
  world().onSceneLoadStarted.Unsubscribe(leavingToken_);
}

void PickupManager::Start() { nextSpawnTime_ = GetNextSpawnTime(); }

void PickupManager::OnMapLoaded() {
  if (MapLoader* loader = MapLoader::inst) spawnPositions_ = loader->GetSurfacePositions();
}

float PickupManager::GetNextSpawnTime() {
  // A time of 0 marks the first draw: the defaults give 5 plus 8 to 14, so 13 to 19. Later draws
  // count from now: at 20 they give 28 to 34.
  float base = nextSpawnTime_ == 0 ? startSpawnTime : world().Time();
  return base + world().GetRandom().Range(minSpawnTime, maxSpawnTime);
}

void PickupManager::Update() {
  NetClient* net = NetClient::Of(&world());
  // The spawn time stands still on other clients, so one that becomes master after it has passed
  // spawns at its next Update if there is room.
  if (!net || !net->IsMasterClient()) return;
  if (world().Time() < nextSpawnTime_) return;
  // Drawn before the cap is tested, so a full map skips this turn and waits a whole new interval.
  nextSpawnTime_ = GetNextSpawnTime();
  // A pickup removed some other way (its creator gone) holds no place.
  std::erase_if(curPickups, [](const Ref<GameObject>& p) { return !p || p->removed(); });
  if (static_cast<int>(curPickups.size()) >= maxPickups) return;
  SpawnPickup();
}

void PickupManager::SpawnPickup() {
  if (spawnPositions_.empty()) return;
  Random& random = world().GetRandom();
  // The integer Range must leave out its upper end: 4 positions need an index from 0 to 3, and
  // Range(0, 2) below must give 0 or 1.
  Vec3 position = spawnPositions_[static_cast<std::size_t>(random.Range(0, static_cast<int>(spawnPositions_.size())))];
  bool spell = random.Range(0, 2) == 1;
  const std::vector<std::string>& templates = spell ? spellPickups : healthPickups;
  // An empty list for the drawn kind loses the turn; the other kind is not tried.
  if (templates.empty()) return;
  const std::string& name = templates[static_cast<std::size_t>(random.Range(0, static_cast<int>(templates.size())))];
  NetClient* net = NetClient::Of(&world());
  GameObject* pickup = net ? net->NetworkCreate(respath::PickupPath(name), position) : nullptr;
  if (pickup) curPickups.emplace_back(pickup);
}

void PickupManager::Remove(const GameObject* pickup) {
  auto it = std::find_if(curPickups.begin(), curPickups.end(), [&](const Ref<GameObject>& p) { return p.Get() == pickup; });
  // Not finding the pickup is normal on a client that did not create it.
  if (it != curPickups.end()) curPickups.erase(it);
}

void PickupManager::DestroyPickups() {
  // Pickups must not outlive their match: a client joining the room later
  // would otherwise receive them.
  NetClient* net = NetClient::Of(&world());
  if (!net || !net->InRoom()) return;
  for (const Ref<GameObject>& p : curPickups) {
    GameObject* obj = p.Get();
    NetworkView* v = obj && !obj->removed() ? obj->GetComponent<NetworkView>() : nullptr;
    if (v && v->IsMine()) net->NetworkDestroy(obj);
  }
  curPickups.clear();
}

}  // namespace qm
