// A room server core over an in-memory network and 2-4 client worlds, each
// assembled exactly as the game assembles its own (InstallGame), without
// window or sound. Stepped in turn in virtual time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/game/GameContent.h"
#include "match/GameManager.h"
#include "match/PlayerManager.h"
#include "net/NetCatalogue.h"
#include "net/NetworkManager.h"
#include "net/Serializer.h"
#include "platform/audio/AudioSystem.h"
#include "platform/engine/World.h"
#include "platform/input/Input.h"
#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/multiplayer/RoomServerCore.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/resources/Resources.h"
#include "platform/settings/Settings.h"
#include "player/Player.h"
#include "player/PlayerAttack.h"
#include "spells/SpellManager.h"
#include "tests/common/SharedContent.h"
#include "tests/common/SteppedRoom.h"

namespace qm::test {

struct Client {
  std::unique_ptr<World> world;
  NetClient* net = nullptr;
  Input* input = nullptr;

  template <class F>
  auto In(F&& fn) {
    World::Scope scope(*world);
    return fn();
  }
  GameManager* Game() { return In([] { return GameManager::inst.get(); }); }
  PlayerManager* Players() { return In([] { return PlayerManager::inst.get(); }); }
  NetworkManager* Manager() { return In([] { return NetworkManager::inst.get(); }); }
  // This client's copy of the character of player id `id`.
  Player* Character(int id) {
    PlayerManager* pm = Players();
    NetworkPlayer* rec = pm ? pm->GetPlayer(id) : nullptr;
    return rec ? rec->player.Get() : nullptr;
  }
  bool InScene(std::string_view s) const { return world->ActiveScene() == s && !world->SceneLoadPending(); }
};

class MatchFixture : public ::testing::Test, public SteppedRoom<Client> {
 protected:
  MatchFixture() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dataDir_ = std::filesystem::temp_directory_path() /
               ("qm-match-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dataDir_);
  }
  ~MatchFixture() override {
    clients.clear();
    std::filesystem::remove_all(dataDir_);
  }

  // A hit as the game sends one: `attacker` has cast `spell` on every
  // client (its replay has arrived; no projectile flies), then `sender`
  // reports the hit on `target` through that character's view.
  void CastThenHit(Client& sender, int attacker, int target, const std::string& spell) {
    for (auto& c : clients)
      c->In([&] {
        Player* p = c->Character(attacker);
        if (p && p->attack) p->attack->NoteCast(SpellManager::inst->GetSpell(spell), p->transform().position());
      });
    sender.In([&] {
      SpellHitData hit{spell, attacker, 0, 0};
      sender.Character(target)->netView->Rpc(rpc::Hit, RpcTarget::All, *Serializer::Serialize(hit));
    });
  }

  // `tweak` may change the game's options for this client (program hooks).
  Client& AddClient(const std::string& name, const std::function<void(GameOptions&)>& tweak = {}) {
    auto c = std::make_unique<Client>();
    c->world = std::make_unique<World>(WorldConfig{name, 100 + clients.size(), nullptr});
    World& w = *c->world;
    c->net = &w.AddService(std::make_unique<NetClient>(w));
    InstallCallTallies(*c->net);
    w.AddService(std::make_unique<Settings>((dataDir_ / (name + ".json")).string(), &w.GetLog()));
    c->input = &w.AddService(std::make_unique<Input>(false));
    w.AddService(std::make_unique<PhysicsWorld>());
    w.AddService(std::make_unique<AudioSystem>(AudioConfig{AudioBackendKind::Silent, "", 8}));
    w.AddService(std::make_unique<Resources>());
    GameOptions opts;
    opts.touchControls = true;
    opts.connector = [this]() -> std::unique_ptr<Transport> { return network.Connect(); };
    if (tweak) tweak(opts);
    InstallGame(w, content_, opts);
    c->In([&] { w.LoadScene(scene::Menu); });
    clients.push_back(std::move(c));
    return *clients.back();
  }

  void StepSeconds(float s) { Step(static_cast<int>(s / kDt + 0.5f)); }
  // Up to 15 s of frames by default, where the room fixtures wait 10.
  bool StepUntil(const std::function<bool()>& done, int maxFrames = 900) {
    return SteppedRoom::StepUntil(done, maxFrames);
  }

  // The host creates a room and writes the match settings as its lobby
  // does; the others join by the code.
  void MakeRoom(const std::string& map = "Arena", int mode = 0, int prop = 5) {
    ASSERT_TRUE(StepUntil([&] {
      for (auto& c : clients)
        if (!c->net->IsConnected()) return false;
      return true;
    }));
    Client& host = *clients[0];
    host.In([&] { host.Manager()->CreateRoom(); });
    ASSERT_TRUE(StepUntil([&] { return host.net->InRoom(); }));
    host.In([&] {
      host.net->SetRoomProperties({{std::string(roomprop::Map), map},
                                   {std::string(roomprop::GameMode), std::int32_t(mode)},
                                   {std::string(roomprop::GameModeProp), std::int32_t(prop)}});
    });
    std::string code = host.net->RoomName();
    for (std::size_t i = 1; i < clients.size(); ++i) {
      Client& c = *clients[i];
      c.In([&] { c.Manager()->AttemptJoinRoom(code); });
      ASSERT_TRUE(StepUntil([&] { return c.net->InRoom(); }));
    }
    ASSERT_TRUE(StepUntil([&] {
      for (auto& c : clients)
        if (c->net->Members().size() != clients.size() || c->net->RoomProperties().size() < 3) return false;
      return true;
    }));
  }

  // The lobby's start control, then every client through the set-up to PreGame.
  void StartMatch() {
    Client& host = *clients[0];
    host.In([&] { host.Manager()->netView->Rpc(rpc::HostStartGame, RpcTarget::All); });
    ASSERT_TRUE(StepUntil([&] {
      for (auto& c : clients) {
        GameManager* gm = c->InScene(scene::Game) ? c->Game() : nullptr;
        if (!gm || gm->gameState != GameState::PreGame) return false;
      }
      return true;
    })) << "the match set-up did not reach PreGame on every client";
  }

  // What the countdown's end does on the master.
  void SendStartGame() {
    Client& host = *clients[0];
    host.In([&] { host.Game()->netView->Rpc(rpc::StartGame, RpcTarget::All); });
    ASSERT_TRUE(StepUntil([&] {
      for (auto& c : clients)
        if (c->Game()->gameState != GameState::Playing) return false;
      return true;
    }));
  }

  // `players` clients ("host", "two", ...) in a room of these match
  // settings, through the set-up and the countdown's end: playing.
  void StartPlaying(int players, const std::string& map = "Arena", int mode = 0, int prop = 5) {
    const char* names[] = {"host", "two", "three", "four"};
    for (int i = 0; i < players; ++i) AddClient(names[i]);
    MakeRoom(map, mode, prop);
    StartMatch();
    SendStartGame();
  }

 private:
  std::filesystem::path dataDir_;
  std::shared_ptr<const GameContent> content_ = SharedContent();

 protected:
  std::shared_ptr<const GameContent> Content() const { return content_; }
};

}  // namespace qm::test
