// The game's network vocabulary: every remote call with its arguments,
// target group, carrying view and rightful sender; the room property keys;
// and the other names clients of a room must agree on (scenes, the game
// version, stored setting keys, resource paths, tags). Nothing here talks to
// the network; senders and receivers look their names and rights up here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/multiplayer/NetValue.h"
#include "platform/multiplayer/Protocol.h"

namespace qm {

// Whose network view a call travels through.
enum class RemoteCallView : std::uint8_t { NetworkManager, PlayerManager, GameManager, Character, Pickup, Menu };

// Who may send a call, as a receiver can check it.
enum class SentBy : std::uint8_t {
  Master,       // the room's master client
  Owner,        // the owner of the view the call travels through
  Caster,       // the owner of the casting character ("Hit": the record's attacker)
  VictimOwner,  // the owner of the character named by the call's victim id
  Any,          // any member of the room
};

struct RemoteCallSpec {
  std::string_view name;
  std::span<const NetKind> args;
  RpcTarget target;
  RemoteCallView view;
  SentBy sentBy;
};

// What the receiver knows about the sender of a call it just got.
struct SenderFacts {
  bool isMaster = false;  // the sender is the master client now
  bool ownsView = false;  // the sender owns the view the call came through
  // Whether the sender owns the character of the player the call names as
  // caster or victim; unknown (not looked up, or no such player) is refused.
  std::optional<bool> ownsNamedPlayer;
};

// Every remote call of the game, in a fixed order. "Spawn" appears twice:
// the first placement (master, to one player) and the respawn (owner, to
// the others).
std::span<const RemoteCallSpec> RemoteCallCatalogue();

// The catalogue's names in its order, each once: calls travel as their
// index in this list, so it is part of the game version.
std::vector<std::string> RemoteCallNames();
// The name of a call as it came off the wire (by name or by index); empty
// for an index beyond the list.
std::string RemoteCallName(const std::string& method, std::int32_t index);

// The first catalogue row with this name, or none.
const RemoteCallSpec* FindRemoteCall(std::string_view name);

// True when some row of that name lets this sender send it. Receivers drop
// a game call that fails this; unknown names are never allowed.
bool SenderMayCall(std::string_view name, const SenderFacts& sender);
bool MaySend(SentBy who, const SenderFacts& sender);
// True when some row of that name takes exactly these argument kinds.
bool ArgsMatch(std::string_view name, std::span<const NetKind> kinds);
bool ArgsMatch(std::string_view name, const NetArgs& args);

// The fixed ids of the scene objects' network views, the same on every
// client. The network manager's view lives as long as the program; the
// others come and go with their scenes.
namespace sceneview {
inline constexpr std::int32_t NetworkManager = 1;
inline constexpr std::int32_t PlayerManager = 2;
inline constexpr std::int32_t GameManager = 3;
inline constexpr std::int32_t Menu = 4;
}  // namespace sceneview

namespace rpc {
inline constexpr std::string_view HostStartGame = "HostStartGame";
inline constexpr std::string_view ImInGame = "ImInGame";
inline constexpr std::string_view InitiatePlayers = "InitiatePlayers";
inline constexpr std::string_view SetPlayerObjectData = "SetPlayerObjectData";
inline constexpr std::string_view Spawn = "Spawn";
inline constexpr std::string_view AllPlayersSpawned = "AllPlayersSpawned";
inline constexpr std::string_view StartGame = "StartGame";
inline constexpr std::string_view SetFinalScores = "SetFinalScores";
inline constexpr std::string_view WinGame = "WinGame";
inline constexpr std::string_view GiveSpell = "GiveSpell";
inline constexpr std::string_view CastSpell = "CastSpell";
inline constexpr std::string_view Hit = "Hit";
inline constexpr std::string_view Stun = "Stun";
inline constexpr std::string_view Teleport = "Teleport";
inline constexpr std::string_view RemoveStun = "RemoveStun";
inline constexpr std::string_view Die = "Die";
inline constexpr std::string_view KillPlayer = "KillPlayer";
inline constexpr std::string_view ActivatedByPlayer = "ActivatedByPlayer";
inline constexpr std::string_view UpdateUI = "UpdateUI";
// The owner's hearts and death of a character re-created after its
// creator left.
inline constexpr std::string_view RestoreCharacter = "RestoreCharacter";
}  // namespace rpc

// Room properties: "map" a string, "gamemode" and "gamemodeprop" 32-bit integers.
namespace roomprop {
inline constexpr std::string_view Map = "map";
inline constexpr std::string_view GameMode = "gamemode";
inline constexpr std::string_view GameModeProp = "gamemodeprop";
// What a reader takes for a missing or bad value, and the range of
// "gamemodeprop" (the settings screen's and the command line's choices lie
// within it: kills to win, or seconds).
inline constexpr std::int32_t kDefaultGameMode = 0;
inline constexpr std::int32_t kDefaultGameModeProp = 5;
inline constexpr std::int32_t kMinGameModeProp = 1;
inline constexpr std::int32_t kMaxGameModeProp = 3600;
}  // namespace roomprop

namespace scene {
inline constexpr std::string_view Menu = "Menu";
inline constexpr std::string_view Game = "Game";
}  // namespace scene

// Passed when connecting; clients of different versions never share a room.
// 1.1: compact states, calls by their index in RemoteCallNames().
inline constexpr std::string_view kGameVersion = "1.1";

// Stored settings: "PlayerName" a string, "Volume" a float, "todayClick" an integer.
namespace settingkey {
inline constexpr std::string_view PlayerName = "PlayerName";
inline constexpr std::string_view Volume = "Volume";
inline constexpr std::string_view TodayClick = "todayClick";
// The seat the server keeps for this player's last room (SeatTicket's
// line), so that a restarted game can offer to rejoin the match.
inline constexpr std::string_view Seat = "Seat";
}  // namespace settingkey

namespace respath {
inline constexpr std::string_view Maps = "Maps";  // the folder of map records
inline constexpr std::string_view Pickups = "Pickups/";
std::string MapPath(std::string_view mapName);            // "Maps/" + name
std::string PickupPath(std::string_view templateName);    // "Pickups/" + name
}  // namespace respath

namespace tags {
inline constexpr std::string_view Player = "Player";
inline constexpr std::string_view Ground = "Ground";
}  // namespace tags

}  // namespace qm
