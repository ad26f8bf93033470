// A room server core over an in-memory network and up to four client
// worlds, each assembled as the game is: a "Menu" scene with the network
// manager and its view, and a "Game" scene with a stand-in player manager
// that answers "InitiatePlayers" behind the network manager's call filter. Stepped in turn
// in virtual time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/NetCatalogue.h"
#include "net/NetworkManager.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/multiplayer/RoomServerCore.h"
#include "platform/settings/Settings.h"
#include "tests/common/SteppedRoom.h"

namespace qm::test {

// Stands in for the player manager: counts the set-up starts it accepts.
class SetUpCounter : public Component {
 public:
  int initiated = 0;
  std::uint64_t frame = 0;
  Ref<NetworkView> netView;

  void Awake() override {
    netView = gameObject().GetComponent<NetworkView>();
    netView->On(std::string(rpc::InitiatePlayers), this, &SetUpCounter::InitiatePlayers);
  }
  void InitiatePlayers() {
    ++initiated;
    frame = world().FrameCount();
  }
};

struct MatchClient {
  std::unique_ptr<World> world;
  NetClient* net = nullptr;
  Settings* settings = nullptr;

  NetworkManager* Manager() const {
    World::Scope scope(*world);
    return NetworkManager::inst.get();
  }
  SetUpCounter* SetUp() const {
    NetworkView* v = net->FindView(sceneview::PlayerManager);
    return v ? v->gameObject().GetComponent<SetUpCounter>() : nullptr;
  }
  int Initiated() const { return SetUp() ? SetUp()->initiated : 0; }
  bool InGame() const { return world->ActiveScene() == scene::Game && !world->SceneLoadPending(); }
  bool InMenu() const { return world->ActiveScene() == scene::Menu && !world->SceneLoadPending(); }
  bool Logged(std::string_view text) const { return world->GetLog().Contains(text); }
};

class MatchRoomFixture : public ::testing::Test, public SteppedRoom<MatchClient> {
 protected:
  MatchRoomFixture() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dataDir = std::filesystem::temp_directory_path() /
              ("qm-net-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
               std::to_string(::getpid()));
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
  }
  ~MatchRoomFixture() override {
    clients.clear();
    std::filesystem::remove_all(dataDir);
  }

  // `settingsName` picks the stored-settings file, so two clients (or two
  // runs of one) can share it.
  MatchClient& AddClient(const std::string& name, std::string settingsName = {}) {
    if (settingsName.empty()) settingsName = name;
    auto c = std::make_unique<MatchClient>();
    WorldConfig cfg;
    cfg.name = name;
    cfg.seed = 11 + clients.size();
    c->world = std::make_unique<World>(cfg);
    World& w = *c->world;
    c->net = &w.AddService(std::make_unique<NetClient>(w));
    InstallCallTallies(*c->net);
    c->settings = &w.AddService(std::make_unique<Settings>((dataDir / (settingsName + ".json")).string(), &w.GetLog()));
    NetClient::Connector connector = [this]() -> std::unique_ptr<Transport> { return network.Connect(); };
    w.RegisterScene(std::string(scene::Menu), [connector](World& world) {
      GameObject* o = world.CreateObject("NetworkManager");
      o->AddComponent<NetworkManager>()->connector = connector;
      o->AddComponent<NetworkView>()->SetSceneViewId(sceneview::NetworkManager);
    });
    w.RegisterScene(std::string(scene::Game), [](World& world) {
      GameObject* o = world.CreateObject("PlayerManager");
      o->AddComponent<NetworkView>()->SetSceneViewId(sceneview::PlayerManager);
      o->AddComponent<SetUpCounter>();
    });
    {
      World::Scope scope(w);
      w.LoadScene(scene::Menu);
    }
    clients.push_back(std::move(c));
    return *clients.back();
  }

  template <class F>
  auto In(MatchClient& c, F&& fn) {
    World::Scope scope(*c.world);
    return fn();
  }

  bool AllConnected() {
    return StepUntil([this] {
      for (auto& c : clients)
        if (!c->net->IsConnected()) return false;
      return true;
    });
  }

  // The first client creates a room through its manager; the others join
  // it by its code. Returns the code.
  std::string MakeRoom() {
    EXPECT_TRUE(AllConnected());
    MatchClient& host = *clients[0];
    In(host, [&] { host.Manager()->CreateRoom(); });
    EXPECT_TRUE(StepUntil([&] { return host.net->InRoom(); }));
    std::string code = host.net->RoomName();
    for (std::size_t i = 1; i < clients.size(); ++i) Join(*clients[i], code);
    return code;
  }

  void Join(MatchClient& c, const std::string& code) {
    In(c, [&] { c.Manager()->AttemptJoinRoom(code); });
    EXPECT_TRUE(StepUntil([&] { return c.net->InRoom(); }));
    EXPECT_TRUE(StepUntil([&] {
      for (auto& o : clients)
        if (o->net->InRoom() && o->net->Members().size() != c.net->Members().size()) return false;
      return true;
    }));
  }

  // The host's lobby start control.
  void StartMatch(MatchClient& host) {
    In(host, [&] { host.Manager()->netView->Rpc(rpc::HostStartGame, RpcTarget::All); });
  }

  // Clients a, b and c in a room, their match started and each in its Game scene.
  bool ThreeInAStartedMatch() {
    AddClient("a");
    AddClient("b");
    AddClient("c");
    MakeRoom();
    StartMatch(*clients[0]);
    return AllIn(All(), &MatchClient::InGame);
  }

  bool AllIn(const std::vector<MatchClient*>& cs, bool (MatchClient::*state)() const) {
    return StepUntil([&] {
      for (MatchClient* c : cs)
        if (!(c->*state)()) return false;
      return true;
    });
  }

  // What the game manager sends once its map is loaded.
  void AnnounceInGame(MatchClient& c) {
    In(c, [&] { c.Manager()->netView->Rpc(rpc::ImInGame, RpcTarget::AllBuffered); });
  }

  void Leave(MatchClient& c) {
    In(c, [&] { c.net->LeaveRoom(); });
  }

  std::vector<MatchClient*> All() {
    std::vector<MatchClient*> out;
    for (auto& c : clients) out.push_back(c.get());
    return out;
  }

  std::filesystem::path dataDir;
};

}  // namespace qm::test
