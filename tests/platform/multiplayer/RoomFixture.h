// A room server core, an in-memory network and up to four client worlds,
// stepped in turn in virtual time. Each client records its notices in
// order so tests can assert on what was told and when.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/World.h"
#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/multiplayer/RoomServerCore.h"
#include "platform/multiplayer/StateSync.h"
#include "tests/common/SteppedRoom.h"

namespace qm::test {

// One call as the receiver saw it while the handler ran. A sender of 0 with an empty name means
// that the view reported no sender.
struct CallRecord {
  std::string method;
  std::int32_t sender = 0;
  std::string senderName;
  NetArgs args;
  std::uint64_t frame = 0;
  bool afterStart = false;  // the recorder's Start had run
};

// Answers the test calls and records them.
class Recorder : public Component {
 public:
  // In the order the handlers ran. It grows until a test clears it.
  std::vector<CallRecord> calls;
  // Optional hook, run after the record is stored, so it can read calls.back().
  std::function<void(const std::string&)> onCall;
  // Stays null on an object without a view, such as one built from "Test/Plain".
  NetworkView* netView = nullptr;

  // The handlers are registered here and not in Start, so a call that comes before Start is still
  // recorded, with afterStart false.
  void Awake() override {
    netView = gameObject().GetComponent<NetworkView>();
    if (!netView) return;
    netView->On("Ping", this, &Recorder::Ping);
    netView->On("Hit", this, &Recorder::Hit);
    netView->On("Six", this, &Recorder::Six);
    netView->On("Nothing", this, &Recorder::Nothing);
  }
  void Start() override { started_ = true; }
  // The parameter types of these handlers are the argument kinds that a call of that name must
  // bring.
  void Ping(std::int32_t n) { Note("Ping", {n}); }
  void Hit(const Bytes& b) { Note("Hit", {b}); }
  void Six(std::int32_t i, float f, bool b, const std::string& s, Vec3 v, const Bytes& bytes) {
    Note("Six", {i, f, b, s, v, bytes});
  }
  void Nothing() { Note("Nothing", {}); }
  int Count(const std::string& m) const {
    int n = 0;
    for (auto& c : calls) n += c.method == m;
    return n;
  }

 private:
  // Common end of the four handlers. It uses netView without a check, which holds because the
  // handlers are registered only when the view exists.
  void Note(const std::string& m, NetArgs args) {
    CallRecord r{m, 0, "", std::move(args), world().FrameCount(), started_};
    // The sender's number and name are copied now, so a later rename or departure does not change
    // the record.
    if (const RoomMember* s = netView->Sender()) {
      r.sender = s->actorNumber;
      r.senderName = s->name;
    }
    calls.push_back(std::move(r));
    if (onCall) onCall(m);
  }
  bool started_ = false;
};

// One player's world with the notices it was given. The world owns the client service and the
// objects, so net and manager are plain pointers that must not outlive it.
struct Client {
  std::unique_ptr<World> world;
  NetClient* net = nullptr;
  // Text of the form "kind:number", in the order told, so that tests can compare both content and
  // sequence.
  std::vector<std::string> notes;
  GameObject* manager = nullptr;  // carries the scene view 1

  // Looked up afresh each time, because a scene load brings another manager with another recorder.
  // Null when there is no manager.
  Recorder* ManagerRecorder() const { return manager ? manager->GetComponent<Recorder>() : nullptr; }
  // The whole text must match: "memberLeft:1" is not found in "memberLeft:12".
  bool Saw(const std::string& note) const {
    for (auto& n : notes)
      if (n == note) return true;
    return false;
  }
  // Position of the first note equal to `note`, or -1.
  int IndexOf(const std::string& note) const {
    for (std::size_t i = 0; i < notes.size(); ++i)
      if (notes[i] == note) return static_cast<int>(i);
    return -1;
  }
};

inline constexpr const char* kThing = "Test/Thing";

// Clients are kept in the order they were added, and MakeRoom relies on that order to choose who
// creates the room.
class RoomFixture : public ::testing::Test, public SteppedRoom<Client> {
 protected:
  // Both parameters have defaults because TEST_F builds its fixture without arguments; a derived
  // fixture can pass its own.
  explicit RoomFixture(MemoryNetworkOptions netOptions = {}, ServerLimits limits = {})
      : SteppedRoom(netOptions, limits) {}

  // `host` names the machine it runs on, for MemoryNetwork::Cut.
  Client& AddClient(const std::string& name, const std::string& version = "1.0", bool connect = true,
                    const std::string& host = {}) {
    auto c = std::make_unique<Client>();
    WorldConfig cfg;
    cfg.name = name;
    // The size is read before this client is added, so the seeds run 7, 8, 9 and so on: different
    // in each world, the same on each run.
    cfg.seed = 7 + clients.size();
    c->world = std::make_unique<World>(cfg);
    World& w = *c->world;
    // The world takes ownership, and net keeps the address of what it now holds.
    c->net = &w.AddService(std::make_unique<NetClient>(w));
    InstallCallTallies(*c->net);
    // Each world registers the same template names, so that an object made over the network in one
    // can be built in the others.
    w.RegisterTemplate(kThing, [](GameObject& o) {
      o.AddComponent<NetworkView>();
      o.AddComponent<Recorder>();
      o.AddComponent<StateSync>();
    });
    w.RegisterTemplate("Test/Plain", [](GameObject& o) { o.AddComponent<Recorder>(); });
    // Every world has a manager with scene view 1, so calls on that view find a receiver on each
    // client without anything being created over the network.
    auto buildScene = [](World& world) {
      GameObject* m = world.CreateObject("Manager");
      m->AddComponent<NetworkView>()->SetSceneViewId(1);
      m->AddComponent<Recorder>();
    };
    w.RegisterScene("Menu", buildScene);
    w.RegisterScene("Game", buildScene);
    {
      // Both guards last until the closing brace, so the manager is put together entirely inside
      // them.
      World::Scope scope(w);
      World::Construction build(w);
      c->manager = w.CreateObject("Manager");
      c->manager->AddComponent<NetworkView>()->SetSceneViewId(1);
      c->manager->AddComponent<Recorder>();
    }
    // The captured pointer stays good: moving the unique_ptr into the list does not move the
    // Client. Without this update, manager would still point at the object of the scene before.
    w.onSceneLoaded.Subscribe([cp = c.get()](const std::string& scene) {
      cp->manager = cp->world->Find("Manager");
      cp->notes.push_back("loaded:" + scene);
    });
    // Recording starts before Connect, so that the first notices are not missed.
    Record(*c);
    c->net->SetDisplayName(name);
    // The client gets a way to make a transport, not a transport, and can use it again for a
    // retry. It may run after this method has returned, so host is captured by value.
    if (connect) c->net->Connect([this, host]() -> std::unique_ptr<Transport> { return network.Connect(host); }, version);
    clients.push_back(std::move(c));
    // The reference stays valid when more clients are added, since the list holds pointers and
    // growing it does not move what they point to.
    return *clients.back();
  }

  // Turns each notice into one line of notes. The handlers hold a pointer to the notes inside the
  // Client, so the Client must stay where it is while its service can still raise notices.
  static void Record(Client& c) {
    NetClient& n = *c.net;
    auto* notes = &c.notes;
    n.onConnected.Subscribe([notes] { notes->push_back("connected"); });
    n.onRoomCreated.Subscribe([notes] { notes->push_back("created"); });
    n.onCreateFailed.Subscribe([notes](const NetFailure& f) {
      notes->push_back("createFailed:" + std::to_string(static_cast<int>(f.code)));
    });
    n.onJoined.Subscribe([notes] { notes->push_back("joined"); });
    // Unlike a failed create, a failed join also keeps its message, so tests can check the wording
    // the player gets.
    n.onJoinFailed.Subscribe([notes](const NetFailure& f) {
      notes->push_back("joinFailed:" + std::to_string(static_cast<int>(f.code)) + ":" + f.message);
    });
    n.onMemberJoined.Subscribe([notes](const RoomMember& m) { notes->push_back("memberJoined:" + std::to_string(m.actorNumber)); });
    n.onMemberLeft.Subscribe([notes](const RoomMember& m) { notes->push_back("memberLeft:" + std::to_string(m.actorNumber)); });
    n.onMasterSwitched.Subscribe([notes](const RoomMember& m) { notes->push_back("master:" + std::to_string(m.actorNumber)); });
    n.onPropertiesChanged.Subscribe([notes](const std::vector<std::string>& keys) {
      std::string s = "props:";
      // Keys are joined by commas without spaces, in the order the notice gives them: gamemode and
      // map become "props:gamemode,map".
      for (std::size_t i = 0; i < keys.size(); ++i) s += (i ? "," : "") + keys[i];
      notes->push_back(s);
    });
    n.onDisconnected.Subscribe([notes](const NetDisconnect& d) {
      // A lost link that will be retried reads "disconnected:retry", or "disconnected:retry:seat"
      // when the seat is kept.
      notes->push_back(std::string("disconnected:") + (d.willReconnect ? "retry" : "final") + (d.seatKept ? ":seat" : ""));
    });
    n.onMemberInactive.Subscribe([notes](const RoomMember& m) { notes->push_back("memberInactive:" + std::to_string(m.actorNumber)); });
    n.onMemberResumed.Subscribe([notes](const RoomMember& m) { notes->push_back("memberResumed:" + std::to_string(m.actorNumber)); });
    n.onResumed.Subscribe([notes] { notes->push_back("resumed"); });
    n.onResumeFailed.Subscribe([notes](const NetFailure& f) {
      notes->push_back("resumeFailed:" + std::to_string(static_cast<int>(f.code)));
    });
  }

  bool Connected(Client& c) {
    return StepUntil([&c] { return c.net->IsConnected(); });
  }

  // The first client creates, the others join; all see every member.
  void MakeRoom(const std::string& room = "ABCDE", int maxPlayers = 4, int seatTtl = static_cast<int>(kDefaultSeatTtl)) {
    // A failed ASSERT leaves just this method, not the test that called it, so the caller goes on
    // with whatever state was reached.
    ASSERT_TRUE(StepUntil([this] {
      for (auto& c : clients)
        if (!c->net->IsConnected()) return false;
      return true;
    }));
    // At least one client must have been added. The creator comes first in the member list and
    // starts as the master client.
    clients[0]->net->CreateRoom(room, maxPlayers, seatTtl);
    ASSERT_TRUE(StepUntil([this] { return clients[0]->net->InRoom(); }));
    // Each join is finished before the next begins, so the actor numbers rise in the order the
    // clients were added.
    for (std::size_t i = 1; i < clients.size(); ++i) {
      clients[i]->net->JoinRoom(room);
      ASSERT_TRUE(StepUntil([this, i] { return clients[i]->net->InRoom(); }));
    }
    // The last joiner can be in the room before the others have heard of it, hence the wait until
    // each list is complete.
    ASSERT_TRUE(StepUntil([this] {
      for (auto& c : clients)
        if (c->net->Members().size() != clients.size()) return false;
      return true;
    }));
  }

  // A Thing made in `creator`'s world at `at` and, when `owner` is given,
  // handed to it in the same frame; its view id.
  std::int32_t MakeThing(Client& creator, Vec3 at = {}, Client* owner = nullptr) {
    World::Scope scope(*creator.world);
    NetworkView* v = creator.net->NetworkCreate(kThing, at)->GetComponent<NetworkView>();
    if (owner) v->TransferOwnership(owner->net->LocalActor());
    return v->ViewId();
  }

  // The room of `owner` and `viewer` and a Thing of `owner`'s made at `at`:
  // its view id once `viewer`'s world holds a copy, 0 when it never does.
  std::int32_t RoomWithAThing(Client& owner, Client& viewer, Vec3 at = {}) {
    // This brings in every client added so far, not just the two named here.
    MakeRoom();
    const std::int32_t id = MakeThing(owner, at);
    return StepUntil([&] { return viewer.net->FindView(id) != nullptr; }) ? id : 0;
  }

  // Null when this client has no such view, or when the object carries no recorder.
  Recorder* RecorderOf(Client& c, std::int32_t viewId) {
    NetworkView* v = c.net->FindView(viewId);
    return v ? v->gameObject().GetComponent<Recorder>() : nullptr;
  }

  // Runs `fn` inside the client's world, as game code would.
  template <class F>
  auto In(Client& c, F&& fn) {
    // The guard lives until fn has returned, so its result is formed while the client's world is
    // still the current one.
    World::Scope scope(*c.world);
    return fn();
  }
};

}  // namespace qm::test
