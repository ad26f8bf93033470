/*
 * Answers lookups about remote calls from one constant table. A received index becomes a name
 * through the list built from the rows, and that name is the key for the sender check and the
 * argument check. The two checks are separate, so a receiver that wants both must ask both. Row
 * order carries meaning: it sets a name's wire index and decides which row a plain lookup returns.
 */
#include "net/NetCatalogue.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qm {

namespace {
using A = NetKind;
using T = RpcTarget;
using V = RemoteCallView;
using S = SentBy;

// The rows below keep spans into these arrays, so the arrays need static storage; an empty one
// matches only a call without arguments.
constexpr std::array<A, 0> kNone{};
constexpr std::array<A, 2> kIdViewId{A::Int, A::Int};
constexpr std::array<A, 1> kVector{A::Vector};
constexpr std::array<A, 1> kInt{A::Int};
constexpr std::array<A, 1> kString{A::String};
constexpr std::array<A, 3> kBoolVectorString{A::Bool, A::Vector, A::String};
constexpr std::array<A, 1> kBytes{A::ByteArray};
constexpr std::array<A, 1> kFloat{A::Float};
constexpr std::array<A, 2> kIntInt{A::Int, A::Int};
constexpr std::array<A, 2> kIntBool{A::Int, A::Bool};

// Moving or inserting a row can shift the index of later names, and clients must agree on those.
// The second "Spawn" row takes no index of its own: "Die" is row 16 counting from 0 but travels as
// 15, and 21 rows give 20 names.
constexpr std::array<RemoteCallSpec, 21> kCatalogue{{
    {rpc::HostStartGame, kNone, T::All, V::NetworkManager, S::Master},
    {rpc::ImInGame, kNone, T::AllBuffered, V::NetworkManager, S::Any},
    {rpc::InitiatePlayers, kNone, T::All, V::PlayerManager, S::Master},
    {rpc::SetPlayerObjectData, kIdViewId, T::All, V::PlayerManager, S::Master},
    {rpc::Spawn, kVector, T::Player, V::Character, S::Master},  // first placement
    {rpc::AllPlayersSpawned, kNone, T::All, V::PlayerManager, S::Master},
    {rpc::StartGame, kNone, T::All, V::GameManager, S::Master},
    {rpc::SetFinalScores, kBytes, T::All, V::GameManager, S::Master},  // just before "WinGame"
    {rpc::WinGame, kInt, T::All, V::GameManager, S::Master},
    {rpc::GiveSpell, kString, T::All, V::Character, S::Owner},
    {rpc::CastSpell, kBoolVectorString, T::Others, V::Character, S::Owner},  // the spell cast
    {rpc::Hit, kBytes, T::All, V::Character, S::Caster},
    {rpc::Stun, kFloat, T::All, V::Character, S::Caster},
    {rpc::Teleport, kVector, T::All, V::Character, S::Owner},
    {rpc::RemoveStun, kNone, T::All, V::Character, S::Owner},
    {rpc::Spawn, kVector, T::Others, V::Character, S::Owner},  // respawn
    {rpc::Die, kNone, T::Others, V::Character, S::Owner},
    {rpc::KillPlayer, kInt, T::All, V::Character, S::VictimOwner},
    {rpc::ActivatedByPlayer, kIntInt, T::All, V::Pickup, S::Master},
    {rpc::UpdateUI, kNone, T::All, V::Menu, S::Any},
    {rpc::RestoreCharacter, kIntBool, T::All, V::Character, S::Owner},
}};
}  // namespace

std::span<const RemoteCallSpec> RemoteCallCatalogue() { return kCatalogue; }

std::vector<std::string> RemoteCallNames() {
  std::vector<std::string> names;
  for (const RemoteCallSpec& c : kCatalogue)
    if (std::find(names.begin(), names.end(), c.name) == names.end()) names.emplace_back(c.name);
  return names;
}

std::string RemoteCallName(const std::string& method, std::int32_t index) {
  // A negative index marks a call that came by name.
  if (index < 0) return method;
  static const std::vector<std::string> names = RemoteCallNames();
  return static_cast<std::size_t>(index) < names.size() ? names[static_cast<std::size_t>(index)] : std::string();
}

// "Spawn" yields the master's first-placement row, not the respawn row.
const RemoteCallSpec* FindRemoteCall(std::string_view name) {
  for (const RemoteCallSpec& c : kCatalogue)
    if (c.name == name) return &c;
  return nullptr;
}

bool MaySend(SentBy who, const SenderFacts& sender) {
  switch (who) {
    case SentBy::Master:
      return sender.isMaster;
    case SentBy::Owner:
      return sender.ownsView;
    case SentBy::Caster:
    case SentBy::VictimOwner:
      // Not looked up is not allowed: the right hangs on the player named.
      return sender.ownsNamedPlayer.value_or(false);
    case SentBy::Any:
      return true;
  }
  // Reached only by a value outside the enumeration, which is refused.
  return false;
}

// Name and right must meet in one row: the master passes for "Spawn" by the first-placement row,
// the view's owner by the respawn row.
bool SenderMayCall(std::string_view name, const SenderFacts& sender) {
  return std::any_of(kCatalogue.begin(), kCatalogue.end(),
                     [&](const RemoteCallSpec& c) { return c.name == name && MaySend(c.sentBy, sender); });
}

bool ArgsMatch(std::string_view name, std::span<const NetKind> kinds) {
  return std::any_of(kCatalogue.begin(), kCatalogue.end(), [&](const RemoteCallSpec& c) {
    // The four-iterator form compares lengths too, so one Int does not match the two of
    // "ActivatedByPlayer".
    return c.name == name && std::equal(c.args.begin(), c.args.end(), kinds.begin(), kinds.end());
  });
}

bool ArgsMatch(std::string_view name, const NetArgs& args) {
  std::vector<NetKind> kinds;
  kinds.reserve(args.size());
  for (const NetValue& v : args) kinds.push_back(KindOf(v));
  return ArgsMatch(name, kinds);
}

namespace respath {
// Maps has no trailing slash and Pickups has one, so only this function adds it.
std::string MapPath(std::string_view mapName) { return std::string(Maps) + "/" + std::string(mapName); }
std::string PickupPath(std::string_view templateName) { return std::string(Pickups) + std::string(templateName); }
}  // namespace respath

}  // namespace qm
