// A cheat in a real match: a room member that speaks the wire protocol
// itself (real encoders, no game), beside two full game clients. Every
// message that claims a right the cheat does not have is dropped and
// counted — by the server where the server can tell (views, ids), by each
// receiver's CallGuard where only the game can (who may send which call) —
// and no client's match changes.
#include <gtest/gtest.h>

#include "net/FinalScores.h"
#include "net/Serializer.h"
#include "platform/multiplayer/StateSync.h"
#include "tests/common/RawPeer.h"
#include "tests/match/MatchFixture.h"

namespace qm::test {
namespace {

// The cheat: a raw peer that learns its actor number once in the room.
class Cheat : public RawPeer {
 public:
  using RawPeer::RawPeer;
  bool Heard(std::string_view method) {
    for (auto& m : Inbox())
      if (auto* r = std::get_if<msg::RpcFrom>(&m); r && r->method == method) return true;
    return false;
  }
  std::int32_t actor = 0;
};

std::size_t DroppedLines(Client& c) {
  std::size_t n = 0;
  for (auto& line : c.world->GetLog().Lines()) n += line.text.find("is dropped") != std::string::npos;
  return n;
}

class Spoofing : public MatchFixture {
 protected:
  // Host and one more client in a room, the cheat joined as a third member
  // and through the match set-up as any client goes (it says "ImInGame").
  void MatchWithCheat() {
    AddClient("host");
    AddClient("two");
    MakeRoom("Arena");
    cheat.Send(msg::Hello{"1.0", "Mallory"});
    cheat.Send(msg::JoinRoom{clients[0]->net->RoomName()});
    ASSERT_TRUE(StepUntil([&] {
      for (auto& m : cheat.Inbox())
        if (auto* j = std::get_if<msg::Joined>(&m)) cheat.actor = j->localActor;
      return cheat.actor != 0 && clients[0]->net->Members().size() == 3 && clients[1]->net->Members().size() == 3;
    }));
    Client& host = *clients[0];
    host.In([&] { host.Manager()->netView->Rpc(rpc::HostStartGame, RpcTarget::All); });
    ASSERT_TRUE(StepUntil([&] { return cheat.Heard(rpc::HostStartGame); }));
    cheat.Send(msg::Rpc{sceneview::NetworkManager, RpcTarget::AllBuffered, 0, std::string(rpc::ImInGame), {}});
    ASSERT_TRUE(StepUntil([&] {
      for (auto& c : clients) {
        GameManager* gm = c->InScene(scene::Game) ? c->Game() : nullptr;
        if (!gm || gm->gameState != GameState::PreGame || c->Players()->players.size() != 3) return false;
        for (int id = 0; id < 3; ++id)
          if (!c->Character(id)) return false;
      }
      return true;
    })) << "the match with the cheat did not reach PreGame";
  }
  // The player id of the member with this actor number.
  int IdOf(std::int32_t actor) {
    for (auto& rec : clients[0]->Players()->players)
      if (rec->netPlayer.actorNumber == actor) return rec->networkID;
    return -1;
  }

  Cheat cheat{network};
};

TEST_F(Spoofing, EveryClaimedRightIsDroppedCountedAndChangesNothing) {
  MatchWithCheat();
  Client& host = *clients[0];
  const int hostId = IdOf(host.net->LocalActor()), twoId = IdOf(clients[1]->net->LocalActor());
  const int cheatId = IdOf(cheat.actor);
  ASSERT_GE(hostId, 0);
  ASSERT_GE(cheatId, 0);
  const std::int32_t victimView = host.Character(hostId)->netView->ViewId();
  const std::int32_t twoView = host.Character(twoId)->netView->ViewId();
  const Bytes hit = *Serializer::Serialize(SpellHitData{"Fireball", twoId, 0, 0});
  const Bytes moved = StateSync::Encode(StateSample{Vec3{50, 50, 0}, {}, 1, 0}, 1);
  const std::int32_t hostIds = host.net->LocalActor() * kViewIdsPerActor;
  // The last id of the cheat's own range: a creation of two views from it
  // runs into the next actor's ids.
  const std::int32_t cheatLastId = cheat.actor * kViewIdsPerActor + kViewIdsPerActor - 1;

  struct Case {
    const char* name;
    Message m;
    Channel ch;
    bool byServer;  // else each receiver drops it
  };
  const Case cases[] = {
      {"state update for another's character", msg::State{victimView, moved}, Channel::Unreliable, true},
      {"state update for the game manager", msg::State{sceneview::GameManager, moved}, Channel::Unreliable, true},
      {"destroying another's character", msg::Destroy{victimView}, Channel::Reliable, true},
      {"destroying the game manager", msg::Destroy{sceneview::GameManager}, Channel::Reliable, true},
      {"taking over another's character", msg::Transfer{victimView, cheat.actor}, Channel::Reliable, true},
      {"taking over the game manager", msg::Transfer{sceneview::GameManager, cheat.actor}, Channel::Reliable, true},
      {"creation with the host's view ids", msg::Create{hostIds + 900, 1, "Characters/Wizard", {}, 0}, Channel::Reliable, true},
      {"creation with scene view ids", msg::Create{7, 1, "Characters/Wizard", {}, 0}, Channel::Reliable, true},
      {"creation running past its own ids", msg::Create{cheatLastId, 2, "Characters/Wizard", {}, 0}, Channel::Reliable, true},
      {"WinGame from a non-master", msg::Rpc{sceneview::GameManager, RpcTarget::All, 0, std::string(rpc::WinGame), {std::int32_t{cheatId}}}, Channel::Reliable, false},
      {"final scores from a non-master", msg::Rpc{sceneview::GameManager, RpcTarget::All, 0, std::string(rpc::SetFinalScores), {FinalScores::Write({{cheatId, 5}})}}, Channel::Reliable, false},
      {"StartGame from a non-master", msg::Rpc{sceneview::GameManager, RpcTarget::All, 0, std::string(rpc::StartGame), {}}, Channel::Reliable, false},
      {"InitiatePlayers from a non-master", msg::Rpc{sceneview::PlayerManager, RpcTarget::All, 0, std::string(rpc::InitiatePlayers), {}}, Channel::Reliable, false},
      {"a hit record naming another attacker", msg::Rpc{victimView, RpcTarget::All, 0, std::string(rpc::Hit), {hit}}, Channel::Reliable, false},
      {"a kill credited for another's death", msg::Rpc{twoView, RpcTarget::All, 0, std::string(rpc::KillPlayer), {std::int32_t{hostId}}}, Channel::Reliable, false},
  };
  // The characters and the "ImInGame" calls are held there now.
  const std::size_t views = server.ViewCount(), buffered = server.BufferedCallCount();
  ASSERT_GE(views, 3u);
  ASSERT_GE(buffered, 3u);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::uint64_t refused = server.Counters().refusedAuthority;
    std::vector<std::size_t> dropped;
    for (auto& c : clients) dropped.push_back(DroppedLines(*c));
    cheat.Send(k.m, k.ch);
    Step(4);
    EXPECT_EQ(server.Counters().refusedAuthority, refused + (k.byServer ? 1 : 0));
    for (std::size_t i = 0; i < clients.size(); ++i)
      EXPECT_EQ(DroppedLines(*clients[i]), dropped[i] + (k.byServer ? 0 : 1)) << clients[i]->world->Name();
  }
  Step(30);
  // Nothing refused took hold on the server either.
  EXPECT_EQ(server.ViewCount(), views);
  EXPECT_EQ(server.BufferedCallCount(), buffered);
  for (auto& c : clients) {
    SCOPED_TRACE(c->world->Name());
    ASSERT_NE(c->Game(), nullptr) << "the game manager is gone";
    EXPECT_EQ(c->Game()->gameState, GameState::PreGame);
    EXPECT_FALSE(c->Game()->ScoresFinal());
    EXPECT_EQ(c->Players()->players.size(), 3u);
    for (int id = 0; id < 3; ++id) {
      Player* p = c->Character(id);
      ASSERT_NE(p, nullptr) << "character " << id;
      EXPECT_EQ(p->curHp, 3) << "character " << id;
      EXPECT_EQ(p->score, 0) << "character " << id;
    }
    EXPECT_EQ(c->Character(hostId)->netView->OwnerActor(), host.net->LocalActor());
    EXPECT_EQ(c->net->FindView(hostIds + 900), nullptr);
    EXPECT_EQ(c->net->FindView(cheatLastId), nullptr);
    EXPECT_EQ(c->net->FindView(cheatLastId + 1), nullptr);
    EXPECT_LT(Distance(c->Character(hostId)->transform().position(), host.Character(hostId)->transform().position()), 1.0f);
  }
}

}  // namespace
}  // namespace qm::test
