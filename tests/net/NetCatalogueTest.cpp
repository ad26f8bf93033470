/*
 * Checks the table of remote calls: who may send each call, which argument kinds it takes, and how
 * its rows are named and targeted. The tests hand plain values to the lookup functions, so no
 * world, room or connection is needed. Names are matched as exact text, and one the table lacks is
 * refused whatever the sender or arguments.
 */
#include "net/NetCatalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qm {
namespace {

TEST(NetCatalogueTest, SenderRightsFollowWhoSendsEachCall) {
  // ownsNamedPlayer has three states: true or false when it is known whether the sender owns the
  // player the call names, empty when it is not.
  auto facts = [](bool isMaster, bool ownsView, std::optional<bool> ownsNamedPlayer) {
    SenderFacts f;
    f.isMaster = isMaster;
    f.ownsView = ownsView;
    f.ownsNamedPlayer = ownsNamedPlayer;
    return f;
  };
  const SenderFacts master = facts(true, false, {});
  const SenderFacts owner = facts(false, true, {});
  const SenderFacts bystander = facts(false, false, {});
  const SenderFacts notTheAttacker = facts(false, false, false);
  const SenderFacts theAttacker = facts(false, false, true);
  struct Case {
    std::string_view call;
    SenderFacts sender;
    bool allowed;
  };
  // HostStartGame needs the master and refuses the view's owner, GiveSpell is the reverse, Spawn
  // takes either, and ImInGame passes with no rights at all. Hit passes only when ownsNamedPlayer
  // is true. The lower-case "hit" fails for the same sender, so the lookup is case-sensitive.
  const Case cases[] = {
      {rpc::HostStartGame, master, true},      {rpc::HostStartGame, owner, false},
      {rpc::InitiatePlayers, master, true},    {rpc::InitiatePlayers, bystander, false},
      {rpc::SetPlayerObjectData, owner, false}, {rpc::AllPlayersSpawned, bystander, false},
      {rpc::StartGame, bystander, false},      {rpc::WinGame, owner, false},
      {rpc::WinGame, master, true},            {rpc::ActivatedByPlayer, bystander, false},
      {rpc::SetFinalScores, master, true},     {rpc::SetFinalScores, owner, false},
      {rpc::ImInGame, bystander, true},        {rpc::UpdateUI, bystander, true},
      {rpc::GiveSpell, owner, true},           {rpc::GiveSpell, master, false},
      {rpc::CastSpell, bystander, false},      {rpc::Teleport, master, false},
      {rpc::RemoveStun, owner, true},          {rpc::Die, bystander, false},
      {rpc::Spawn, master, true},              {rpc::Spawn, owner, true},
      {rpc::Spawn, bystander, false},          {rpc::Hit, notTheAttacker, false},
      {rpc::Hit, theAttacker, true},           {rpc::Hit, bystander, false},  // never defaulted to allowed
      {rpc::KillPlayer, notTheAttacker, false}, {rpc::KillPlayer, theAttacker, true},
      {rpc::RestoreCharacter, owner, true},    {rpc::RestoreCharacter, master, false},
      {"NoSuchCall", master, false},           {"hit", theAttacker, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " master=" + std::to_string(c.sender.isMaster) +
                 " owner=" + std::to_string(c.sender.ownsView));
    EXPECT_EQ(SenderMayCall(c.call, c.sender), c.allowed);
  }
}

TEST(NetCatalogueTest, ArgumentKindsMustMatchExactly) {
  using A = NetKind;
  EXPECT_TRUE(ArgsMatch(rpc::SetPlayerObjectData, std::vector{A::Int, A::Int}));
  EXPECT_FALSE(ArgsMatch(rpc::SetPlayerObjectData, std::vector{A::Int}));
  EXPECT_TRUE(ArgsMatch(rpc::CastSpell, std::vector{A::Bool, A::Vector, A::String}));
  EXPECT_FALSE(ArgsMatch(rpc::CastSpell, std::vector{A::Bool, A::Vector}));
  // The right three kinds in the wrong order: comparing only the count would let this through.
  EXPECT_FALSE(ArgsMatch(rpc::CastSpell, std::vector{A::Vector, A::Bool, A::String}));
  EXPECT_TRUE(ArgsMatch(rpc::Hit, std::vector{A::ByteArray}));
  EXPECT_FALSE(ArgsMatch(rpc::Hit, std::vector{A::String}));
  EXPECT_TRUE(ArgsMatch(rpc::HostStartGame, std::vector<A>{}));
  EXPECT_FALSE(ArgsMatch("NoSuchCall", std::vector<A>{}));
  // Here the values themselves are passed and each kind follows from the held type, so 4.0f fails
  // where the int32 4 passes.
  EXPECT_TRUE(ArgsMatch(rpc::ActivatedByPlayer, NetArgs{std::int32_t{1}, std::int32_t{4}}));
  EXPECT_FALSE(ArgsMatch(rpc::ActivatedByPlayer, NetArgs{std::int32_t{1}, 4.0f}));
}

TEST(NetCatalogueTest, OnlyImInGameIsBufferedAndOnlySpawnHasTwoRows) {
  std::multiset<std::string_view> names;
  for (const RemoteCallSpec& c : RemoteCallCatalogue()) {
    names.insert(c.name);
    // Comparing the two conditions tests both directions: ImInGame must be buffered and no other
    // row may be.
    EXPECT_EQ(c.target == RpcTarget::AllBuffered, c.name == rpc::ImInGame) << c.name;
  }
  // 21 rows hold 20 different names, because Spawn fills two.
  EXPECT_EQ(names.size(), 21u);
  for (std::string_view n : names) EXPECT_EQ(names.count(n), n == rpc::Spawn ? 2u : 1u) << n;
  ASSERT_NE(FindRemoteCall(rpc::ImInGame), nullptr);
  EXPECT_EQ(FindRemoteCall(rpc::ImInGame)->view, RemoteCallView::NetworkManager);
  EXPECT_EQ(FindRemoteCall("Nope"), nullptr);
}

TEST(NetCatalogueTest, ResourcePathsJoinFolderAndName) {
  EXPECT_EQ(respath::MapPath("Arena"), "Maps/Arena");
  EXPECT_EQ(respath::PickupPath("Heart"), "Pickups/Heart");
}

}  // namespace
}  // namespace qm
