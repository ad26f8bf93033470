// A cheat in a real match: a room member that speaks the wire protocol
// itself (real encoders, no game), beside two full game clients. Every
// message that claims a right the cheat does not have, or carries absurd
// arguments, is dropped and counted — by the server where the server can
// tell (views, ids, places, property rights), by each receiver's call
// filter where only the game can — and no client's match changes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "net/FinalScores.h"
#include "net/Serializer.h"
#include "platform/multiplayer/StateSync.h"
#include "player/PlayerAttack.h"
#include "player/SpellProjectile.h"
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
      if (auto* r = std::get_if<msg::RpcFrom>(&m); r && RemoteCallName(r->method, r->methodIndex) == method) return true;
    return false;
  }
  std::int32_t actor = 0;
};

std::size_t DroppedLines(Client& c) {
  std::size_t n = 0;
  for (auto& line : c.world->GetLog().Lines()) n += line.text.find("is dropped") != std::string::npos;
  return n;
}

bool Finite(Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

class Spoofing : public MatchFixture {
 protected:
  // Host and one more client in a room, the cheat joined as a third member
  // and through the match set-up as any client goes (it says "ImInGame").
  void MatchWithCheat() {
    AddClient("host");
    AddClient("two");
    MakeRoom("Arena");
    cheat.Send(msg::Hello{std::string(kGameVersion), "Mallory"});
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
  // The same, and the match started (the cheat's own character holds a
  // Fireball it gave itself, as a member may).
  void PlayingWithCheat() {
    MatchWithCheat();
    SendStartGame();
    const std::int32_t mine = clients[0]->Character(IdOf(cheat.actor))->netView->ViewId();
    cheat.Send(msg::Rpc{mine, RpcTarget::All, 0, std::string(rpc::GiveSpell), {std::string("Fireball")}});
    ASSERT_TRUE(StepUntil([&] {
      for (auto& c : clients) {
        const auto& held = c->Character(IdOf(cheat.actor))->attack->curSpell;
        if (!held || held->spell->spellName != "Fireball") return false;
      }
      return true;
    }));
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

// Legal-looking calls with absurd arguments, repeated set-up calls, credits
// the cheat did not earn, places no world holds: each is a fault the game
// once had (a crash of every other client, or a rigged match). Every row is
// refused (by the server or by both honest clients) and changes nothing.
TEST_F(Spoofing, AbsurdArgumentsUnearnedCreditsAndRepeatedSetUpAreRefusedAndChangeNothing) {
  PlayingWithCheat();
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int hostId = IdOf(host.net->LocalActor()), twoId = IdOf(two.net->LocalActor()), cheatId = IdOf(cheat.actor);
  const std::int32_t hostView = host.Character(hostId)->netView->ViewId();
  const std::int32_t twoView = host.Character(twoId)->netView->ViewId();
  const std::int32_t mine = host.Character(cheatId)->netView->ViewId();
  const std::int32_t myIds = cheat.actor * kViewIdsPerActor + 500;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Vec3 nanAt{nan, nan, nan}, near = host.Character(hostId)->transform().position();
  const std::string fireball = "Fireball";  // what the cheat holds
  // Sent to the group the catalogue names ("Spawn": the respawn's), so the
  // check each row aims at is the one that refuses it.
  auto call = [](std::int32_t view, std::string_view name, NetArgs args) {
    const RpcTarget target = name == rpc::Spawn ? RpcTarget::Others : FindRemoteCall(name)->target;
    return Message{msg::Rpc{view, target, 0, std::string(name), std::move(args)}};
  };
  auto hitBy = [](int attacker) { return *Serializer::Serialize(SpellHitData{"Fireball", attacker, 0, 0}); };
  auto props = [](std::string_view key, NetValue v) {
    PropertyMap m;
    m[std::string(key)] = std::move(v);
    return Message{msg::SetProperties{std::move(m)}};
  };

  // Server: refused and counted there. Clients: by each honest client's
  // call filter or checks, counted. Decoder: a state sample whose place
  // no world holds never decodes (the positions at the end show it).
  enum class By { Server, Clients, Decoder };
  struct Case {
    const char* name;
    std::vector<Message> ms;
    int times;
    Channel ch;
    By by;
  };
  const Case cases[] = {
      {"a character created at NaN", {msg::Create{myIds, 1, "Characters/Wizard", nanAt, 0}}, 1, Channel::Reliable, By::Server},
      {"a character created with an infinite rotation", {msg::Create{myIds, 1, "Characters/Wizard", {}, inf}}, 1, Channel::Reliable, By::Server},
      {"a character created at 1e30", {msg::Create{myIds, 1, "Characters/Wizard", {1e30f, 0, 0}, 0}}, 1, Channel::Reliable, By::Server},
      {"a tile block dropped into the map", {msg::Create{myIds + 1, 1, "Tiles/Stone", near, 0}}, 1, Channel::Reliable, By::Clients},
      {"a character created by a non-master", {msg::Create{myIds + 2, 1, "Characters/Wizard", near, 0}}, 1, Channel::Reliable, By::Clients},
      {"a cast at NaN through its own character", {call(mine, rpc::CastSpell, {false, nanAt, fireball})}, 1, Channel::Reliable, By::Clients},
      {"a cast at 1e30", {call(mine, rpc::CastSpell, {false, Vec3{1e30f, 0, 0}, fireball})}, 1, Channel::Reliable, By::Clients},
      {"a cast of a spell it never held", {call(mine, rpc::CastSpell, {false, near, std::string("Shockwave")})}, 1, Channel::Reliable, By::Clients},
      {"a cast naming no spell", {call(mine, rpc::CastSpell, {false, near})}, 1, Channel::Reliable, By::Clients},
      {"a teleport to NaN", {call(mine, rpc::Teleport, {nanAt})}, 1, Channel::Reliable, By::Clients},
      {"a teleport with no teleporting cast", {call(mine, rpc::Teleport, {near})}, 1, Channel::Reliable, By::Clients},
      {"a respawn at inf while alive", {call(mine, rpc::Spawn, {Vec3{inf, 0, 0}})}, 1, Channel::Reliable, By::Clients},
      {"a state update at NaN", {msg::State{mine, StateSync::Encode(StateSample{nanAt, {}, 1, 0}, 7)}}, 1, Channel::Unreliable, By::Decoder},
      {"five kills credited to itself", {call(mine, rpc::KillPlayer, {std::int32_t{cheatId}})}, 5, Channel::Reliable, By::Clients},
      {"fifty kills fed to another", {call(twoView, rpc::KillPlayer, {std::int32_t{cheatId}})}, 50, Channel::Reliable, By::Clients},
      {"hits naming itself with no cast", {call(hostView, rpc::Hit, {hitBy(cheatId)})}, 2, Channel::Reliable, By::Clients},
      {"a stun of 1e9 seconds", {call(hostView, rpc::Stun, {1e9f})}, 1, Channel::Reliable, By::Clients},
      {"a stun of NaN seconds", {call(hostView, rpc::Stun, {nan})}, 1, Channel::Reliable, By::Clients},
      {"a stun of a second with no stunning cast", {call(hostView, rpc::Stun, {1.0f})}, 1, Channel::Reliable, By::Clients},
      {"a stun of -1 seconds", {call(twoView, rpc::Stun, {-1.0f})}, 1, Channel::Reliable, By::Clients},
      {"a kill credit of an unknown player", {call(mine, rpc::KillPlayer, {std::int32_t{INT_MIN}})}, 1, Channel::Reliable, By::Clients},
      {"a kill credit of the wrong kind", {call(mine, rpc::KillPlayer, {std::string("0")})}, 1, Channel::Reliable, By::Clients},
      {"a stun of the wrong count", {call(hostView, rpc::Stun, {1.0f, 1.0f})}, 1, Channel::Reliable, By::Clients},
      {"a spell gift of a 10,000-character name", {call(mine, rpc::GiveSpell, {std::string(10000, 'x')})}, 1, Channel::Reliable, By::Clients},
      {"a win for player -1", {call(sceneview::GameManager, rpc::WinGame, {std::int32_t{-1}})}, 1, Channel::Reliable, By::Clients},
      {"a restore of its own character that was never made again", {call(mine, rpc::RestoreCharacter, {std::int32_t{3}, true})}, 1, Channel::Reliable, By::Clients},
      {"a restore of another's character", {call(hostView, rpc::RestoreCharacter, {std::int32_t{1}, false})}, 1, Channel::Reliable, By::Clients},
      {"a restore of the wrong kinds", {call(mine, rpc::RestoreCharacter, {3.0f, false})}, 1, Channel::Reliable, By::Clients},
      {"a binding of an unknown view", {call(sceneview::PlayerManager, rpc::SetPlayerObjectData, {std::int32_t{cheatId}, std::int32_t{-1}})}, 1, Channel::Reliable, By::Clients},
      {"\"map\" = 7 from a non-master", {props(roomprop::Map, std::int32_t{7})}, 1, Channel::Reliable, By::Server},
      {"\"gamemodeprop\" = INT_MIN from a non-master", {props(roomprop::GameModeProp, std::int32_t{INT_MIN})}, 1, Channel::Reliable, By::Server},
  };
  const PropertyMap before = host.net->RoomProperties();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::uint64_t serverRefused = server.Counters().refusedAuthority;
    std::vector<std::uint64_t> refused;
    for (auto& c : clients) refused.push_back(TalliesOf(*c->net).refused);
    for (int i = 0; i < k.times; ++i)
      for (const Message& m : k.ms) cheat.Send(m, k.ch);
    Step(6);
    if (k.by == By::Server) {
      EXPECT_GT(server.Counters().refusedAuthority, serverRefused);
    } else if (k.by == By::Clients) {
      for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_GE(TalliesOf(*clients[i]->net).refused, refused[i] + 1) << clients[i]->world->Name();
    }
  }
  // The master's own second set-up would rebuild the registry under the
  // characters (a use-after-free on every client once).
  host.In([&] { host.Players()->netView->Rpc(rpc::InitiatePlayers, RpcTarget::All); });
  host.In([&] { host.Players()->netView->Rpc(rpc::AllPlayersSpawned, RpcTarget::All); });
  Step(6);
  for (auto& c : clients) EXPECT_TRUE(c->world->GetLog().Contains("a second \"InitiatePlayers\"", LogLevel::Error)) << c->world->Name();

  // A cast that arrives says "mine": each receiver replays it as the
  // caster's, never as its own.
  cheat.Send(call(mine, rpc::CastSpell, {true, near + Vec3(0, 6, 0), fireball}));
  Step(2);
  for (auto& c : clients) {
    std::size_t flying = 0;
    for (GameObject* o : c->world->RootObjects())
      if (auto* p = o->GetComponent<SpellProjectile>(); p && !o->removed()) {
        ++flying;
        EXPECT_FALSE(p->isMine) << c->world->Name();
      }
    EXPECT_EQ(flying, 1u) << c->world->Name();
  }
  Step(30);

  for (auto& c : clients) {
    SCOPED_TRACE(c->world->Name());
    ASSERT_NE(c->Game(), nullptr);
    EXPECT_EQ(c->Game()->gameState, GameState::Playing);
    EXPECT_EQ(c->Players()->players.size(), 3u);
    EXPECT_EQ(c->net->RoomProperties().size(), before.size());
    for (auto& [key, value] : before) EXPECT_TRUE(SameValue(*c->net->RoomProperty(key), value)) << key;
    for (int id = 0; id < 3; ++id) {
      Player* p = c->Character(id);
      ASSERT_NE(p, nullptr) << "character " << id;
      EXPECT_EQ(p->networkPlayer()->player.Get(), p) << "character " << id;
      EXPECT_EQ(p->curHp, 3) << "character " << id;
      EXPECT_EQ(p->score, 0) << "character " << id;
      EXPECT_NE(p->curState, PlayerState::Stunned) << "character " << id;
      EXPECT_TRUE(Finite(p->transform().position())) << "character " << id;
    }
    for (GameObject* o : c->world->RootObjects()) EXPECT_EQ(o->name.find("Stone"), std::string::npos) << "a block in the map";
    // Fifty refusals of one reason from one sender: one line, then counts.
    std::size_t fed = 0;
    for (auto& line : c->world->GetLog().Lines()) fed += line.text.find("no death by the killer's hit") != std::string::npos;
    EXPECT_EQ(fed, 1u);
    EXPECT_GE(TalliesOf(*c->net).refusedBy.at("a kill credit with no death by the killer's hit behind it"), 50u);
    EXPECT_EQ(c->net->FindView(myIds), nullptr);
    EXPECT_EQ(c->net->FindView(myIds + 2), nullptr);
  }
}

// A call the catalogue sends to a group, sent to one member only: that
// member alone would apply it (a death, a respawn, a kill) and the honest
// clients would disagree until the final table. Each row is sent to one
// honest client; that client refuses it, and both still agree.
TEST_F(Spoofing, CallsSentToOneMemberOnlyAreRefusedAndTheClientsAgree) {
  PlayingWithCheat();
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int hostId = IdOf(host.net->LocalActor()), cheatId = IdOf(cheat.actor);
  const std::int32_t hostView = host.Character(hostId)->netView->ViewId();
  const std::int32_t mine = host.Character(cheatId)->netView->ViewId();
  const Vec3 near = host.Character(hostId)->transform().position() + Vec3(1, 0, 0);
  auto to = [](std::int32_t view, RpcTarget target, std::int32_t actor, std::string_view name, NetArgs args) {
    return msg::Rpc{view, target, actor, std::string(name), std::move(args)};
  };
  const std::int32_t hostActor = host.net->LocalActor(), twoActor = two.net->LocalActor();
  auto cheatState = [&](Client& c) { return c.Character(cheatId)->curState; };
  auto agree = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(cheatState(host), cheatState(two));
    EXPECT_EQ(host.Character(hostId)->score, two.Character(hostId)->score);
    EXPECT_EQ(host.Character(hostId)->score, 0);
  };
  // One row: the cheat's call to one member, which that member refuses.
  auto refusedBy = [&](Client& receiver, const msg::Rpc& m, const char* what) {
    SCOPED_TRACE(what);
    const std::uint64_t before = TalliesOf(*receiver.net).refused;
    cheat.Send(m);
    Step(6);
    EXPECT_EQ(TalliesOf(*receiver.net).refused, before + 1);
    agree(what);
  };

  refusedBy(host, to(mine, RpcTarget::Player, hostActor, rpc::Die, {}), "a death told to the host only");
  EXPECT_NE(cheatState(host), PlayerState::Dead);
  // Refused the same when the group is all (the catalogue sends "Die" to
  // the others; the difference is only on the sender, but a row is exact).
  refusedBy(host, to(mine, RpcTarget::All, 0, rpc::Die, {}), "a death sent to all");

  cheat.Send(to(mine, RpcTarget::Others, 0, rpc::Die, {}));
  Step(6);
  ASSERT_EQ(cheatState(host), PlayerState::Dead);
  ASSERT_EQ(cheatState(two), PlayerState::Dead);
  refusedBy(host, to(mine, RpcTarget::Player, hostActor, rpc::Spawn, {near}), "a respawn told to the host only");
  EXPECT_EQ(cheatState(host), PlayerState::Dead);

  // The cheat's character comes back next to the host's, the host's
  // Fireball strikes it, and it dies of that hit: a credit for the host is
  // due, but told to one member only it would count there alone.
  cheat.Send(to(mine, RpcTarget::Others, 0, rpc::Spawn, {near}));
  cheat.Send(msg::State{mine, StateSync::Encode(StateSample{near, {}, 1, 0}, 100)}, Channel::Unreliable);
  Step(6);
  ASSERT_NE(cheatState(host), PlayerState::Dead);
  Player* hostChar = host.Character(hostId);
  host.In([&] { hostChar->netView->Rpc(rpc::GiveSpell, RpcTarget::All, std::string("Fireball")); });
  ASSERT_TRUE(StepUntil([&] { return host.In([&] { return hostChar->attack->curSpell->CanCast(); }); }));
  host.In([&] { hostChar->attack->OnAttackInput(); });
  const Bytes struck = *Serializer::Serialize(SpellHitData{"Fireball", hostId, 1, 0});
  host.In([&] { host.Character(cheatId)->netView->Rpc(rpc::Hit, RpcTarget::All, struck); });
  Step(6);
  cheat.Send(to(mine, RpcTarget::Others, 0, rpc::Die, {}));
  Step(6);
  ASSERT_EQ(cheatState(two), PlayerState::Dead);
  ASSERT_TRUE(two.Character(cheatId)->MayCreditKill(hostId)) << "the credit the rows below withhold is due";
  refusedBy(two, to(hostView, RpcTarget::Player, twoActor, rpc::KillPlayer, {std::int32_t{cheatId}}),
            "a kill credit told to one member only");
  refusedBy(two, to(hostView, RpcTarget::Others, 0, rpc::KillPlayer, {std::int32_t{cheatId}}),
            "a kill credit sent to the others");
  // The credit sent as the catalogue says counts on both.
  cheat.Send(to(hostView, RpcTarget::All, 0, rpc::KillPlayer, {std::int32_t{cheatId}}));
  Step(6);
  EXPECT_EQ(host.Character(hostId)->score, 1);
  EXPECT_EQ(two.Character(hostId)->score, 1);
}

// Each cast of a member's own character could once turn into a hit on
// anyone, as fast as it liked: receivers now hold a cast to its spell's
// cooldown and a hit to the cast's reach, both timed by the server's relay
// stamps so every receiver decides alike.
TEST_F(Spoofing, CastsBeforeTheCooldownAndHitsBeyondTheCastsReachAreRefused) {
  PlayingWithCheat();
  Client& host = *clients[0];
  Client& two = *clients[1];
  const int hostId = IdOf(host.net->LocalActor()), cheatId = IdOf(cheat.actor);
  const std::int32_t hostView = host.Character(hostId)->netView->ViewId();
  const std::int32_t mine = host.Character(cheatId)->netView->ViewId();
  const Vec3 hostAt = host.Character(hostId)->transform().position();
  // Sideways, still inside the map's bounds and the world margin.
  const Vec3 far = hostAt + Vec3(hostAt.x > 0 ? -20.0f : 20.0f, 0, 0);
  auto call = [](std::int32_t view, std::string_view name, NetArgs args) {
    return Message{msg::Rpc{view, FindRemoteCall(name)->target, 0, std::string(name), std::move(args)}};
  };
  auto hit = [&](std::string_view spell) {
    return call(hostView, rpc::Hit, {*Serializer::Serialize(SpellHitData{std::string(spell), cheatId, 0, 0})});
  };
  std::uint16_t stateMs = 1000;
  // The cheat's character where it says it is, on both honest clients.
  auto standAt = [&](Vec3 p) {
    for (int i = 0; i < 10; ++i) {
      stateMs += 50;
      cheat.Send(msg::State{mine, StateSync::Encode(StateSample{p, {}, 1, 0}, stateMs)}, Channel::Unreliable);
      Step(3);
    }
    for (auto& c : clients) ASSERT_LT(Distance(c->Character(cheatId)->transform().position(), p), 0.5f) << c->world->Name();
  };
  auto hearts = [&](Client& c) { return c.Character(hostId)->curHp; };
  auto refusals = [&](Client& c, const std::string& reason) {
    const auto& by = TalliesOf(*c.net).refusedBy;
    return by.count(reason) ? by.at(reason) : 0;
  };
  const std::string early = "a cast before its spell's cooldown has passed";
  const std::string unearned = "a hit with no cast of its spell behind it, or beyond the cast's reach";

  // Fifteen Fireballs in one breath (its cooldown is 0.9 s): the first,
  // and the eleven that fit in the relay tolerance (casts held back over
  // ten silent seconds), are taken; the rest are refused on every client.
  standAt(hostAt + Vec3(1, 0, 0));
  for (int i = 0; i < 15; ++i) cheat.Send(call(mine, rpc::CastSpell, {false, hostAt + Vec3(1, 0, 0), std::string("Fireball")}));
  Step(6);
  for (auto& c : clients) EXPECT_EQ(refusals(*c, early), 3u) << c->world->Name();
  StepSeconds(20);  // every Fireball is gone

  // Self-casts, each after the cooldown: a Shockwave (2.5 units) from far
  // off; one from beside the host whose hit comes two seconds after it.
  cheat.Send(call(mine, rpc::GiveSpell, {std::string("Shockwave")}));
  struct Row {
    const char* name;
    Vec3 standing, castAt;
    float hitAfter;
  };
  const Row rows[] = {
      {"a shockwave's hit on a victim twenty units away", far, far, 0},
      {"a shockwave's hit two seconds after the cast", hostAt + Vec3(1, 0, 0), hostAt + Vec3(1, 0, 0), 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    StepSeconds(3.5f);
    standAt(r.standing);
    std::vector<std::uint64_t> before;
    for (auto& c : clients) before.push_back(refusals(*c, unearned));
    cheat.Send(call(mine, rpc::CastSpell, {false, r.castAt, std::string("Shockwave")}));
    StepSeconds(r.hitAfter);
    cheat.Send(hit("Shockwave"));
    Step(6);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      EXPECT_EQ(refusals(*clients[i], unearned), before[i] + 1) << clients[i]->world->Name();
      EXPECT_EQ(hearts(*clients[i]), 3) << clients[i]->world->Name();
    }
  }
  // The same shockwave from beside the host, its hit at once, is taken.
  StepSeconds(3.5f);
  standAt(hostAt + Vec3(1, 0, 0));
  cheat.Send(call(mine, rpc::CastSpell, {false, hostAt + Vec3(1, 0, 0), std::string("Shockwave")}));
  cheat.Send(hit("Shockwave"));
  Step(6);
  EXPECT_EQ(hearts(host), 2);
  EXPECT_EQ(hearts(two), 2);
}

// A name from the wire reaches every client without its control
// characters, the same on the server and in each client.
TEST_F(Spoofing, NamesFromTheWireLoseTheirControlCharacters) {
  AddClient("host");
  MakeRoom("Arena");
  cheat.Send(msg::Hello{std::string(kGameVersion), "Mal\nlo\x07ry\x1b[2J"});
  cheat.Send(msg::JoinRoom{clients[0]->net->RoomName()});
  ASSERT_TRUE(StepUntil([&] { return clients[0]->net->Members().size() == 2; }));
  cheat.Send(msg::SetName{"\tEve\r\x7f"});
  Step(6);
  std::vector<std::string> names;
  for (const RoomMember& m : clients[0]->net->Members()) names.push_back(m.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "Eve"), names.end());
  EXPECT_EQ(CleanName("Mal\nlo\x07ry\x1b[2J"), "Mallory[2J");
  EXPECT_EQ(CleanName(std::string(100, 'a')).size(), kMaxNameBytes);
  // Cut at a letter's boundary: 63 bytes of 'a' and a two-byte letter.
  EXPECT_EQ(CleanName(std::string(63, 'a') + "\xC3\xA9"), std::string(63, 'a'));
  EXPECT_EQ(CleanName("\xC2\x85x\xFFy"), "xy");
}

}  // namespace
}  // namespace qm::test
