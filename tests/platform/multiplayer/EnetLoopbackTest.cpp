// The one real-socket test: the whole create → join → call → leave path
// through ENet over loopback UDP, with the server on its own thread as the
// embedded default runs it. Bounded by frame count; each frame waits on
// the socket briefly rather than sleeping.
#include <gtest/gtest.h>

#include <thread>

#include "platform/engine/World.h"
#include "platform/multiplayer/EmbeddedServer.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "tests/platform/multiplayer/RoomFixture.h"

namespace qm::test {
namespace {

struct UdpClient {
  explicit UdpClient(const std::string& name, NetClient::Connector connector) {
    WorldConfig cfg;
    cfg.name = name;
    cfg.seed = 3;
    world = std::make_unique<World>(cfg);
    net = &world->AddService(std::make_unique<NetClient>(*world));
    World::Scope scope(*world);
    World::Construction build(*world);
    GameObject* m = world->CreateObject("Manager");
    m->AddComponent<NetworkView>()->SetSceneViewId(1);
    recorder = m->AddComponent<Recorder>();
    net->SetDisplayName(name);
    net->Connect(std::move(connector), "1.0");
  }
  std::unique_ptr<World> world;
  NetClient* net = nullptr;
  Recorder* recorder = nullptr;
};

bool Pump(std::vector<UdpClient*> clients, const std::function<bool()>& done, int maxFrames = 1500) {
  for (int i = 0; i < maxFrames; ++i) {
    if (done()) return true;
    for (auto* c : clients) c->world->Step(1.0f / 60);
    std::this_thread::yield();
  }
  return done();
}

TEST(EnetLoopback, CreateJoinCallLeaveOverUdp) {
  std::string error;
  auto server = EmbeddedServer::StartUdp(0, &error);
  ASSERT_TRUE(server) << error;
  ASSERT_NE(server->Port(), 0);
  UdpClient a("Ann", server->Connector());
  UdpClient b("Bob", server->Connector());
  ASSERT_TRUE(Pump({&a, &b}, [&] { return a.net->IsConnected() && b.net->IsConnected(); }));

  a.net->CreateRoom("UDP01", 4);
  ASSERT_TRUE(Pump({&a, &b}, [&] { return a.net->InRoom(); }));
  b.net->JoinRoom("UDP01");
  ASSERT_TRUE(Pump({&a, &b}, [&] { return b.net->InRoom() && a.net->Members().size() == 2; }));

  {
    World::Scope scope(*b.world);
    b.recorder->netView->Rpc("Six", RpcTarget::All, 42, 0.5f, true, "udp", Vec3{1, 2, 3}, Bytes{1, 2, 3});
  }
  ASSERT_TRUE(Pump({&a, &b}, [&] { return a.recorder->Count("Six") == 1; }));
  EXPECT_EQ(a.recorder->calls[0].sender, b.net->LocalActor());
  EXPECT_EQ(std::get<std::string>(a.recorder->calls[0].args[3]), "udp");
  EXPECT_EQ(b.recorder->Count("Six"), 1);

  const std::int32_t bActor = b.net->LocalActor();
  bool leftSeen = false;
  a.net->onMemberLeft.Subscribe([&](const RoomMember& m) { leftSeen = m.actorNumber == bActor; });
  b.net->LeaveRoom();
  ASSERT_TRUE(Pump({&a, &b}, [&] { return leftSeen; }));
  EXPECT_EQ(a.net->Members().size(), 1u);
  EXPECT_TRUE(a.net->IsMasterClient());
}

}  // namespace
}  // namespace qm::test
