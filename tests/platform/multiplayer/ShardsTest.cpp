// Shards of one server over real loopback UDP: every shard takes creates
// and joins, and a client asked for a room elsewhere follows the redirect
// without the game seeing more than the request's outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "platform/engine/World.h"
#include "platform/multiplayer/EnetTransport.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/multiplayer/ShardedServer.h"
#include "tests/platform/multiplayer/RoomFixture.h"

namespace qm::test {
namespace {

// A client link the test can cut, as a tunnel or a dead phone network
// would: every link made before Cut() reports its loss, and so do the
// links a redirect makes from it; links made afterwards work.
struct Cutter {
  int generation = 0;
  void Cut() { ++generation; }
};

class CuttableLink : public Transport {
 public:
  CuttableLink(std::unique_ptr<Transport> inner, std::shared_ptr<Cutter> cutter)
      : inner_(std::move(inner)), cutter_(std::move(cutter)), born_(cutter_->generation) {}
  void Poll(std::vector<TransportEvent>& out, int waitMs) override {
    if (!inner_) return;
    if (born_ != cutter_->generation) {
      inner_.reset();
      out.push_back({TransportEvent::Kind::Disconnected, kServerPeer, Channel::Reliable, {}});
      return;
    }
    inner_->Poll(out, waitMs);
  }
  void Send(PeerId peer, Channel ch, std::span<const std::uint8_t> data) override {
    if (inner_) inner_->Send(peer, ch, data);
  }
  void Flush() override {
    if (inner_) inner_->Flush();
  }
  void Disconnect(PeerId peer) override {
    if (inner_) inner_->Disconnect(peer);
  }
  TransportStats Stats() const override { return inner_ ? inner_->Stats() : TransportStats{}; }
  std::unique_ptr<Transport> Redial(const std::string& host, std::uint16_t port, std::uint16_t webPort) override {
    auto next = inner_ ? inner_->Redial(host, port, webPort) : nullptr;
    if (!next) return nullptr;
    return std::make_unique<CuttableLink>(std::move(next), cutter_);
  }

 private:
  std::unique_ptr<Transport> inner_;
  std::shared_ptr<Cutter> cutter_;
  int born_;
};

NetClient::Connector To(std::uint16_t port, std::shared_ptr<Cutter> cutter = nullptr) {
  return [port, cutter]() -> std::unique_ptr<Transport> {
    auto link = EnetTransport::Connect("127.0.0.1", port);
    if (!cutter || !link) return link;
    return std::make_unique<CuttableLink>(std::move(link), cutter);
  };
}

struct Player {
  Player(const std::string& name, std::uint16_t port, std::shared_ptr<Cutter> cutter = nullptr) {
    WorldConfig cfg;
    cfg.name = name;
    cfg.seed = 5;
    world = std::make_unique<World>(cfg);
    NetClientOptions o;
    o.reconnectFirstDelay = 0.1f;
    net = &world->AddService(std::make_unique<NetClient>(*world, o));
    World::Scope scope(*world);
    World::Construction build(*world);
    GameObject* m = world->CreateObject("Manager");
    m->AddComponent<NetworkView>()->SetSceneViewId(1);
    recorder = m->AddComponent<Recorder>();
    net->SetDisplayName(name);
    net->onConnected.Subscribe([this] { connects++; });
    net->onDisconnected.Subscribe([this](const NetDisconnect&) { disconnects++; });
    net->onJoinFailed.Subscribe([this](const NetFailure& f) { failures.push_back(f); });
    net->onCreateFailed.Subscribe([this](const NetFailure& f) { failures.push_back(f); });
    net->Connect(To(port, std::move(cutter)), "1.0");
  }
  void Call(const std::string& method) {
    World::Scope scope(*world);
    recorder->netView->Rpc(method, RpcTarget::All, 7);
  }
  std::unique_ptr<World> world;
  NetClient* net = nullptr;
  Recorder* recorder = nullptr;
  int connects = 0, disconnects = 0;
  std::vector<NetFailure> failures;
};

bool Pump(const std::vector<Player*>& players, const std::function<bool()>& done, int maxFrames = 1500) {
  for (int i = 0; i < maxFrames; ++i) {
    if (done()) return true;
    for (auto* p : players) p->world->Step(1.0f / 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

bool PumpUntilConnected(const std::vector<Player*>& all) {
  return Pump(all, [&] { return std::all_of(all.begin(), all.end(), [](Player* p) { return p->net->IsConnected(); }); });
}

// `n` players named PREFIX0, PREFIX1, … dialling `port`, and a list of them
// for Pump.
struct Crowd {
  std::vector<std::unique_ptr<Player>> players;
  std::vector<Player*> all;
  Crowd(int n, const std::string& prefix, std::uint16_t port) {
    for (int i = 0; i < n; ++i) {
      players.push_back(std::make_unique<Player>(prefix + std::to_string(i), port));
      all.push_back(players.back().get());
    }
  }
  Player& operator[](int i) { return *players[static_cast<std::size_t>(i)]; }
};

std::unique_ptr<ShardedServer> Shards(std::size_t n, std::size_t spread = 8) {
  ShardedServerOptions o;
  o.udp.port = 0;
  o.shards = n;
  o.spread = spread;
  std::string error;
  auto s = ShardedServer::Start(o, &error);
  EXPECT_TRUE(s) << error;
  if (s) s->Launch();
  return s;
}

// Which shard holds the room, by the shards' own books.
int HomeOf(ShardedServer& s, const std::string& code) {
  const RoomDirectory::Found f = s.Directory().Find(code);
  if (f.status != RoomDirectory::Status::Ok) return -1;
  for (std::size_t i = 0; i < s.ShardCount(); ++i)
    if (s.Home(i) == f.home) return static_cast<int>(i);
  return -1;
}

TEST(Shards, ARoomCreatedThroughOneShardIsJoinedThroughEveryOther) {
  auto server = Shards(3);
  ASSERT_TRUE(server);
  Player host("Ann", server->Port(1));
  Player a("Bob", server->Port(0)), b("Cid", server->Port(2)), c("Dee", server->Port(1));
  std::vector<Player*> all{&host, &a, &b, &c};
  ASSERT_TRUE(Pump(all, [&] { return host.net->IsConnected() && a.net->IsConnected() && b.net->IsConnected() && c.net->IsConnected(); }));
  host.net->CreateRoom("SHRD1", 4);
  ASSERT_TRUE(Pump(all, [&] { return host.net->InRoom(); }));
  EXPECT_EQ(HomeOf(*server, "SHRD1"), 1);
  for (Player* p : {&a, &b, &c}) p->net->JoinRoom("SHRD1");
  ASSERT_TRUE(Pump(all, [&] { return host.net->Members().size() == 4 && a.net->InRoom() && b.net->InRoom() && c.net->InRoom(); }));
  // One room on one shard: everyone sees the same members and calls.
  a.Call("Ping");
  ASSERT_TRUE(Pump(all, [&] { return host.recorder->Count("Ping") == 1 && b.recorder->Count("Ping") == 1 && c.recorder->Count("Ping") == 1; }));
  for (Player* p : all) {
    EXPECT_EQ(p->connects, 1) << "a redirect is no new connection to the game";
    EXPECT_EQ(p->disconnects, 0);
    EXPECT_TRUE(p->failures.empty());
    EXPECT_EQ(p->net->Members().size(), 4u);
  }
  // Snapshots are the shards' own, taken a few times a second.
  EXPECT_TRUE(Pump(all, [&] { return server->Snapshot(1).rooms == 1 && server->Snapshot(1).peers == 4; }));
  EXPECT_EQ(server->Snapshot(0).rooms + server->Snapshot(2).rooms, 0u);
}

TEST(Shards, RefusalsSayWhyAcrossShards) {
  auto server = Shards(2);
  ASSERT_TRUE(server);
  Player host("Ann", server->Port(0)), one("Bob", server->Port(0)), late("Cid", server->Port(1)),
      guesser("Dee", server->Port(1)), copier("Eve", server->Port(1));
  std::vector<Player*> all{&host, &one, &late, &guesser, &copier};
  ASSERT_TRUE(PumpUntilConnected(all));
  host.net->CreateRoom("FULL2", 2);
  ASSERT_TRUE(Pump(all, [&] { return host.net->InRoom(); }));
  one.net->JoinRoom("FULL2");
  ASSERT_TRUE(Pump(all, [&] { return one.net->InRoom(); }));

  late.net->JoinRoom("FULL2");      // redirected, then refused at home
  guesser.net->JoinRoom("NOPE9");   // nowhere
  copier.net->CreateRoom("FULL2", 4);  // the code is taken on the other shard
  ASSERT_TRUE(Pump(all, [&] { return late.failures.size() == 1 && guesser.failures.size() == 1 && copier.failures.size() == 1; }));
  struct Row {
    Player* who;
    FailCode code;
    const char* says;
  };
  for (const Row& r : {Row{&late, FailCode::RoomFull, "is full"}, Row{&guesser, FailCode::NoSuchRoom, "does not exist"},
                       Row{&copier, FailCode::NameTaken, "exists already"}}) {
    SCOPED_TRACE(r.who->net->DisplayName());
    EXPECT_EQ(r.who->failures[0].code, r.code);
    EXPECT_NE(r.who->failures[0].message.find(r.says), std::string::npos) << r.who->failures[0].message;
    EXPECT_FALSE(r.who->net->InRoom());
    EXPECT_TRUE(r.who->net->IsConnected());
  }
}

TEST(Shards, CreatesGoToTheLeastLoadedShardAndCodesNeverCollide) {
  auto server = Shards(3, 0);
  ASSERT_TRUE(server);
  Crowd hosts(6, "H", server->Port(0));
  const std::vector<Player*>& all = hosts.all;
  ASSERT_TRUE(PumpUntilConnected(all));
  // Two creators race for each code; one wins each.
  for (int i = 0; i < 6; ++i) hosts[i].net->CreateRoom("RACE" + std::to_string(i / 2), 4);
  ASSERT_TRUE(Pump(all, [&] {
    int settled = 0;
    for (auto* p : all) settled += p->net->InRoom() || !p->failures.empty();
    return settled == 6;
  }));
  int inRoom = 0;
  for (auto* p : all) {
    inRoom += p->net->InRoom();
    if (!p->failures.empty()) {
      EXPECT_EQ(p->failures[0].code, FailCode::NameTaken);
    }
  }
  EXPECT_EQ(inRoom, 3);
  std::set<int> homes;
  for (int i = 0; i < 3; ++i) homes.insert(HomeOf(*server, "RACE" + std::to_string(i)));
  EXPECT_EQ(homes, (std::set<int>{0, 1, 2})) << "three rooms on three idle shards";
}

// In a room that keeps no seats: the game joins again.
TEST(Shards, AReconnectFollowsTheRedirectBackIntoItsRoom) {
  auto server = Shards(2);
  ASSERT_TRUE(server);
  auto cutter = std::make_shared<Cutter>();
  Player host("Ann", server->Port(1)), guest("Bob", server->Port(0), cutter);
  std::vector<Player*> all{&host, &guest};
  ASSERT_TRUE(Pump(all, [&] { return host.net->IsConnected() && guest.net->IsConnected(); }));
  host.net->CreateRoom("BACK1", 4, 0);
  ASSERT_TRUE(Pump(all, [&] { return host.net->InRoom(); }));
  // The game rejoins its room itself once connected again.
  guest.net->onConnected.Subscribe([&guest] { guest.net->JoinRoom("BACK1"); });
  guest.net->JoinRoom("BACK1");
  ASSERT_TRUE(Pump(all, [&] { return guest.net->InRoom() && host.net->Members().size() == 2; }));
  const std::int32_t before = guest.net->LocalActor();

  // The link to the room's shard drops: the client dials its front door
  // again, which sends its join on to the room.
  bool lostAndRetrying = false;
  guest.net->onDisconnected.Subscribe([&](const NetDisconnect& d) { lostAndRetrying = d.willReconnect; });
  cutter->Cut();
  ASSERT_TRUE(Pump(all, [&] { return lostAndRetrying; }));
  ASSERT_TRUE(Pump(all, [&] { return guest.net->InRoom() && guest.connects == 2; }));
  ASSERT_TRUE(Pump(all, [&] { return host.net->Members().size() == 2 && host.net->FindMember(guest.net->LocalActor()); }));
  EXPECT_NE(guest.net->LocalActor(), before);
  EXPECT_EQ(guest.net->RoomName(), "BACK1");
  guest.Call("Ping");
  ASSERT_TRUE(Pump(all, [&] { return host.recorder->Count("Ping") == 1; }));
  EXPECT_TRUE(guest.failures.empty());
  EXPECT_TRUE(Pump(all, [&] { return server->Snapshot(1).rooms == 1 && server->Snapshot(1).peers == 2; }));
  EXPECT_EQ(server->Snapshot(0).rooms, 0u);
}

// A creator that never follows its redirects holds claims on other shards
// until they lapse: past its share its rooms stay where it asked.
TEST(Shards, CreatesThatNeverArriveElsewhereAreCappedPerCreator) {
  auto server = Shards(3, 100);
  ASSERT_TRUE(server);
  // Eight rooms on shard 0 make it the busiest; then creates there go on.
  Crowd holders(8, "H", server->Port(0));
  std::vector<Player*> all = holders.all;
  ASSERT_TRUE(PumpUntilConnected(all));
  for (int i = 0; i < 8; ++i) holders[i].net->CreateRoom("HOLD" + std::to_string(i), 4);
  ASSERT_TRUE(Pump(all, [&] { for (auto* p : all) if (!p->net->InRoom()) return false; return true; }));
  ASSERT_TRUE(Pump(all, [&] { return server->Snapshot(0).rooms == 8; }));
  ASSERT_TRUE(server->LocalDirectory());
  server->LocalDirectory()->SetSpread(0);

  auto link = EnetTransport::Connect("127.0.0.1", server->Port(0));
  ASSERT_TRUE(link);
  int redirects = 0, joined = 0;
  bool asked = false;
  std::vector<TransportEvent> events;
  ASSERT_TRUE(Pump(all, [&] {
    events.clear();
    link->Poll(events, 1);
    for (auto& ev : events) {
      if (ev.kind == TransportEvent::Kind::Connected) {
        PacketWriter w;
        w.Add(msg::Hello{"1.0", "Hoarder"});
        for (int i = 0; i < 20; ++i) w.Add(msg::CreateRoom{"HOARD" + std::to_string(i), 4});
        for (auto& packet : w.Take()) link->Send(kServerPeer, Channel::Reliable, packet);
        link->Flush();
        asked = true;
      }
      if (ev.kind != TransportEvent::Kind::Received) continue;
      std::vector<Message> ms;
      if (DecodePacket(ev.data, ms) != PacketError::None) continue;
      for (auto& m : ms) {
        redirects += std::holds_alternative<msg::Redirect>(m);
        joined += std::holds_alternative<msg::Joined>(m);
      }
    }
    return asked && redirects + joined == 20;
  }));
  EXPECT_EQ(redirects, 10) << "a creator's share of claims elsewhere a minute";
  EXPECT_EQ(joined, 10);
}

// In a room that keeps seats: the client takes its seat back itself, its
// resume sent on from the front door to the room's shard.
TEST(Shards, AResumeFollowsTheRedirectBackIntoItsSeat) {
  auto server = Shards(2);
  ASSERT_TRUE(server);
  auto cutter = std::make_shared<Cutter>();
  Player host("Ann", server->Port(1)), guest("Bob", server->Port(0), cutter);
  std::vector<Player*> all{&host, &guest};
  ASSERT_TRUE(Pump(all, [&] { return host.net->IsConnected() && guest.net->IsConnected(); }));
  host.net->CreateRoom("BACK2", 4);
  ASSERT_TRUE(Pump(all, [&] { return host.net->InRoom(); }));
  int resumed = 0;
  guest.net->onResumed.Subscribe([&resumed] { resumed++; });
  guest.net->JoinRoom("BACK2");
  ASSERT_TRUE(Pump(all, [&] { return guest.net->InRoom() && host.net->Members().size() == 2; }));
  const std::int32_t before = guest.net->LocalActor();

  // The link to the room's shard drops: the client dials its front door
  // again, which sends its resume on to the room.
  bool lostAndRetrying = false;
  guest.net->onDisconnected.Subscribe([&](const NetDisconnect& d) { lostAndRetrying = d.willReconnect; });
  cutter->Cut();
  ASSERT_TRUE(Pump(all, [&] { return lostAndRetrying; }));
  ASSERT_TRUE(Pump(all, [&] { return guest.net->InRoom() && resumed == 1; }));
  ASSERT_TRUE(Pump(all, [&] { return host.net->Members().size() == 2 && host.net->FindMember(guest.net->LocalActor()); }));
  EXPECT_EQ(guest.net->LocalActor(), before) << "the same seat";
  EXPECT_EQ(guest.net->RoomName(), "BACK2");
  guest.Call("Ping");
  ASSERT_TRUE(Pump(all, [&] { return host.recorder->Count("Ping") == 1; }));
  EXPECT_TRUE(guest.failures.empty());
  EXPECT_TRUE(Pump(all, [&] { return server->Snapshot(1).rooms == 1 && server->Snapshot(1).peers == 2; }));
  EXPECT_EQ(server->Snapshot(0).rooms, 0u);
}

TEST(Shards, AStoppedShardEndsOnlyItsOwnRooms) {
  auto server = Shards(2);
  ASSERT_TRUE(server);
  Player a1("A1", server->Port(0)), a2("A2", server->Port(1));  // a room on shard 0
  Player b1("B1", server->Port(1)), b2("B2", server->Port(0));  // a room on shard 1
  std::vector<Player*> all{&a1, &a2, &b1, &b2};
  ASSERT_TRUE(PumpUntilConnected(all));
  a1.net->CreateRoom("ROOMA", 4);
  b1.net->CreateRoom("ROOMB", 4);
  ASSERT_TRUE(Pump(all, [&] { return a1.net->InRoom() && b1.net->InRoom(); }));
  a2.net->JoinRoom("ROOMA");
  b2.net->JoinRoom("ROOMB");
  ASSERT_TRUE(Pump(all, [&] { return a1.net->Members().size() == 2 && b1.net->Members().size() == 2; }));
  ASSERT_EQ(HomeOf(*server, "ROOMA"), 0);
  ASSERT_EQ(HomeOf(*server, "ROOMB"), 1);

  // A1 has not yet acknowledged a call the shard relayed to it when the
  // shard stops: its goodbye must still reach A1 at once, not after A1's
  // link times out.
  const std::uint64_t relayed = server->Snapshot(0).counters.messagesOut;
  a2.Call("Ping");
  std::vector<Player*> notA1{&a2, &b1, &b2};
  ASSERT_TRUE(Pump(notA1, [&] { return server->Snapshot(0).counters.messagesOut > relayed; }));
  server->StopShard(0);
  ASSERT_TRUE(Pump(all, [&] { return !a1.net->InRoom() && !a2.net->InRoom(); }));
  EXPECT_GE(a1.disconnects, 1);
  EXPECT_GE(a2.disconnects, 1);
  // The other shard's match plays on.
  b2.Call("Ping");
  ASSERT_TRUE(Pump(all, [&] { return b1.recorder->Count("Ping") == 1; }));
  EXPECT_TRUE(b1.net->InRoom());
  EXPECT_TRUE(b2.net->InRoom());
  EXPECT_EQ(b1.disconnects + b2.disconnects, 0);
  EXPECT_EQ(HomeOf(*server, "ROOMA"), -1) << "the stopped shard's codes leave the directory";
  EXPECT_EQ(HomeOf(*server, "ROOMB"), 1);
  // Its front door is gone, the other still takes new rooms.
  Player late("Late", server->Port(1));
  std::vector<Player*> more{&late, &b1, &b2};
  ASSERT_TRUE(Pump(more, [&] { return late.net->IsConnected(); }));
  late.net->CreateRoom("ROOMA", 4);
  ASSERT_TRUE(Pump(more, [&] { return late.net->InRoom(); }));
}

}  // namespace
}  // namespace qm::test
