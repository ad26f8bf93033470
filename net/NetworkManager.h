// The one component that lives for the whole program: it connects to the
// multiplayer service, names the player, makes room codes and rooms, joins
// rooms by code, counts the clients that reached the match scene so the
// master client can start the set-up, and changes scenes for the match.
//
// Scene assembly: the "Menu" scene's manager object carries this component
// first and then its NetworkView (scene view id sceneview::NetworkManager),
// so a copy from a later "Menu" load is deactivated before its view wakes.
// The world needs a NetClient service, and Settings for the stored name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/CallFilter.h"
#include "platform/engine/Component.h"
#include "platform/engine/Event.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/RoomMember.h"

namespace qm {

class NetworkView;

class NetworkManager : public Component {
 public:
  static constexpr std::string_view kRoomCodeAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZ";

  std::int32_t roomCodeLength = 5;
  std::int32_t maxPlayers = 4;  // the service takes 0..255; 0 is no limit
  Ref<NetworkView> netView;     // found on this object when the scene sets none
  // How to reach the service (the build's connection settings). Left empty
  // when the program connects the world's client itself.
  NetClient::Connector connector;

  static inline InstSlot<NetworkManager> inst;

  void Awake() override;
  void OnDestroy() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;

  void CreateRoom();
  void AttemptJoinRoom(const std::string& requestedRoomCode);
  std::string GetRoomCode();
  std::string GetDefaultPlayerName();
  // Every member of the room, the local one too, by ascending actor number.
  std::vector<RoomMember> GetOrderedPlayerList() const;
  std::optional<RoomMember> GetPlayerOfID(std::int32_t id) const;

  // Remote-call handlers.
  void HostStartGame();
  void ImInGame();
  // Called directly only (end of a match, or alone in the room).
  void HostBackToMenu();

  std::int32_t PlayersInGame() const { return playersInGame; }

  // The seat kept in the stored settings from an earlier run (or this one),
  // while the server has not said it ended; none otherwise.
  std::optional<SeatTicket> StoredSeat() const;
  // Asks the server for the stored seat back; a refusal forgets it.
  void RejoinStoredSeat();
  Event<> onStoredSeatChanged;
  static constexpr const char* kRejoinFailedNotice = "The match could not be rejoined.";

  // Why the last match ended before its win (the host left, the link was
  // lost), for the menu to show once; empty otherwise.
  std::string matchEndNotice;
  static constexpr const char* kHostLeftNotice = "The host left the match.";
  static constexpr const char* kConnectionLostNotice = "The connection was lost, so the match ended.";

 private:
  NetClient* Client() const;
  void OnConnected();
  void OnRoomCreated();
  void OnSceneLoaded(const std::string& scene);
  void OnMemberLeft(const RoomMember& member);
  void OnDisconnected(const NetDisconnect& d);
  void OnSeatChanged();
  void ForgetSeat();
  void TestPlayersInGame();
  void StartSetUp();

  std::int32_t playersInGame = 0;
  // The current match's set-up: who announced themselves in the "Game"
  // scene, and whether the count has been reached.
  bool inMatchScene_ = false;
  bool setUpReached_ = false;
  std::set<std::int32_t> announced_;
  bool live_ = false;  // this is the instance, not a deactivated copy
  // Checks what peers send, for as long as the program runs.
  std::unique_ptr<CallFilter> filter_;
  std::vector<std::pair<Event<>*, EventToken>> plainTokens_;
  EventToken memberLeftToken_ = 0;
  EventToken resumeFailedToken_ = 0;
  EventToken disconnectedToken_ = 0;
  EventToken sceneLoadedToken_ = 0;
};

}  // namespace qm
