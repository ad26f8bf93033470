#include "match/GameManager.h"

#include "world/MapLoader.h"

namespace qm {

void GameManager::Awake() {
  if (inst && inst.get() != this) {
    world().Destroy(&gameObject());
    return;
  }
  inst = this;
  gameState = GameState::Initiation;
}

void GameManager::OnEnable() {
  mapLoadedToken_ = onMapLoaded.Subscribe([this] { OnMapLoaded(); });
  playersReadyToken_ = onPlayersReady.Subscribe([this] { OnPlayersReady(); });
}

void GameManager::OnDisable() {
  onMapLoaded.Unsubscribe(mapLoadedToken_);
  onPlayersReady.Unsubscribe(playersReadyToken_);
}

void GameManager::OnMapLoaded() {
  MapLoader* loader = MapLoader::inst;
  minYKillPos = (loader ? loader->GetLowestPoint() : 0.0f) - 4;
}

void GameManager::OnPlayersReady() { gameState = GameState::PreGame; }

float GameManager::TimeRemaining() const { return startTime_ + timeLimit - world().Time(); }

}  // namespace qm
