/*
 * Takes a client from connected to a running match, one check per frame. Outside a room it asks to
 * create or join one; inside, only a host that is also the master goes on, writing the room
 * settings once and later starting the match.
 */
#include "app/game/AutoMatch.h"

#include "net/NetCatalogue.h"
#include "net/NetworkManager.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/resources/Resources.h"

namespace qm {

void AutoMatch::Update() {
  NetClient* net = NetClient::Of(&world());
  NetworkManager* nm = NetworkManager::inst;
  if (!net || !nm || !net->IsConnected()) return;
  if (!net->InRoom()) {
    // One room per run: once left, it is not made or joined again.
    if (entered_) return;
    // The first request goes out at once. With retry set, one made at second 10 is repeated at 13;
    // without it there is no second.
    if (requested_ && (!retry || world().Time() < retryAt_)) return;
    requested_ = true;
    retryAt_ = world().Time() + 3;  // a refused create or join is tried again
    if (role == Role::Host) {
      nm->CreateRoom();
    } else {
      nm->AttemptJoinRoom(code);
    }
    return;
  }
  entered_ = true;
  if (role != Role::Host || !net->IsMasterClient()) return;
  if (!settingsWritten_) {
    settingsWritten_ = true;
    std::string mapName = map;
    if (mapName.empty()) {
      // Stands in for listing the maps when the world has no Resources service.
      Resources fallback;
      Resources* res = world().GetService<Resources>();
      auto maps = (res ? res : &fallback)->List(respath::Maps, &world().GetLog());
      mapName = maps.empty() ? "" : maps.front();
    }
    net->SetRoomProperties({{std::string(roomprop::Map), mapName},
                            {std::string(roomprop::GameMode), std::int32_t(mode)},
                            {std::string(roomprop::GameModeProp), std::int32_t(modeValue)}});
    if (onRoomCode) onRoomCode(net->RoomName());
  }
  bool inMenu = world().ActiveScene() == scene::Menu && !world().SceneLoadPending();
  // The start waits until the map written above shows up in the room's own properties.
  bool settled = net->RoomProperties().count(std::string(roomprop::Map)) != 0;
  if (!started_ && inMenu && settled && static_cast<int>(net->Members().size()) >= players && nm->netView) {
    // Set before the call goes out, so later frames cannot start the match twice.
    started_ = true;
    // As the lobby's start control does: no one joins a running match.
    net->SetRoomOpen(false);
    nm->netView->Rpc(rpc::HostStartGame, RpcTarget::All);
  }
}

}  // namespace qm
