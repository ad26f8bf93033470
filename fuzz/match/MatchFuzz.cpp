// A game-level fuzzer: a hostile member in an in-memory match of two
// scripted game clients (the game as it ships, over the room server core)
// sends catalogue calls with random arguments through every view it knows,
// to everyone or to one member, creations, state updates and property
// writes. Afterwards: no sanitizer error, no kill credited on a client that
// no accepted hit by the killer preceded, both honest clients agree on the
// registry, the kills and the hearts of the honest players' characters, and
// the match still ends. (The hostile member's own character is its own to
// announce: sent to one member only, its death or respawn reaches that one.)
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/game/GameContent.h"
#include "match/GameManager.h"
#include "match/PlayerManager.h"
#include "net/NetCatalogue.h"
#include "net/NetworkManager.h"
#include "net/NetworkPlayer.h"
#include "net/Serializer.h"
#include "platform/audio/AudioSystem.h"
#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/input/Input.h"
#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/multiplayer/RoomServerCore.h"
#include "platform/multiplayer/StateSync.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/resources/Resources.h"
#include "platform/settings/Settings.h"
#include "player/Player.h"

namespace {

using namespace qm;

// Length of one frame in seconds, 50 to the second. The waits below count frames, so 300 is 6
// seconds of match time, 900 is 18 and 50 * 30 is 30.
constexpr float kDt = 1.0f / 50;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "match fuzz: %s\n", why.c_str());
  std::abort();
}

// Turns the fuzz input into choices. Past the end each read gives zero, so an operation begun on
// the last byte still completes and the same input replays the same match. It only borrows the
// buffer.
class Bytes8 {
 public:
  Bytes8(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool More() const { return i_ < n_; }
  std::uint8_t U8() { return i_ < n_ ? d_[i_++] : 0; }
  std::int32_t I32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(U8()) << (8 * k);
    return static_cast<std::int32_t>(v);
  }
  // A first byte that is a multiple of 4 picks the raw bit pattern, which may be a NaN or an
  // infinity. Any other gives quarter steps from -32 to 31.75: bytes 1 and 250 read as -6 / 4 =
  // -1.5.
  float F32() {
    // Mostly small numbers a map holds, sometimes any bit pattern.
    if (U8() % 4) return static_cast<float>(static_cast<std::int8_t>(U8())) / 4;
    std::uint32_t v = static_cast<std::uint32_t>(I32());
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_, i_ = 0;
};

// Counts, on one client, the hits its handlers took per attacker.
class HitProbe : public Component {
 public:
  // Borrowed from the Honest that owns the character. SetUp sets it right after adding the
  // component and before registering the handler, since OnHit writes through it unchecked.
  std::map<std::int32_t, int>* hits = nullptr;
  void OnHit(const Bytes& raw) {
    if (auto h = Serializer::Deserialize(raw)) (*hits)[h->attackerID]++;
  }
};

// One scripted client. The world owns the services that net and input point to, so neither pointer
// may be used once the world is gone.
struct Honest {
  std::unique_ptr<World> world;
  NetClient* net = nullptr;
  Input* input = nullptr;
  std::map<std::int32_t, int> hits;
  template <class F>
  auto In(F&& fn) {
    // Both clients live in one process, so the inst lookups must run inside the scope of the world
    // that is meant. Game, Players and the room calls in SetUp all go through here.
    World::Scope scope(*world);
    return fn();
  }
  GameManager* Game() { return In([] { return GameManager::inst.get(); }); }
  PlayerManager* Players() { return In([] { return PlayerManager::inst.get(); }); }
  // Null while the player manager, the record or the character is still absent. SetUp polls it
  // until all three characters exist, and the later checks treat null as a failure.
  Player* Character(int id) {
    PlayerManager* pm = Players();
    NetworkPlayer* rec = pm ? pm->GetPlayer(id) : nullptr;
    return rec ? rec->player.Get() : nullptr;
  }
};

std::shared_ptr<const GameContent> Content() {
  // Loaded once per process and shared read-only by both worlds and by every later input, which
  // keeps a run from paying for the load again.
  static std::shared_ptr<const GameContent> content = [] {
    auto c = std::make_shared<GameContent>();
    Log log("content");
    if (!LoadGameContent(Resources(), log, *c)) Fail("the game's content does not load");
    return c;
  }();
  return content;
}

const std::filesystem::path& DataDir() {
  static std::filesystem::path dir = [] {
    // The process id keeps fuzzers running side by side out of each other's settings files.
    auto d = std::filesystem::temp_directory_path() / ("qm-match-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

class Match {
 public:
  // Members are initialised in the order they are declared, so net_ must stay above listen_ and
  // listen_ above server_, which works on the listening transport.
  Match() : listen_(net_.Listen()), server_(*listen_) {}

  std::unique_ptr<Honest> MakeHonest(const std::string& name, std::uint64_t seed) {
    auto c = std::make_unique<Honest>();
    c->world = std::make_unique<World>(WorldConfig{name, seed, nullptr});
    World& w = *c->world;
    w.GetLog().SetSink(quiet_);
    c->net = &w.AddService(std::make_unique<NetClient>(w));
    InstallCallTallies(*c->net);
    // A settings file left by an earlier input in the same process would otherwise be there when
    // Settings is built, and the result would depend on which inputs ran before.
    std::filesystem::remove(DataDir() / (name + ".json"));
    w.AddService(std::make_unique<Settings>((DataDir() / (name + ".json")).string(), &w.GetLog()));
    c->input = &w.AddService(std::make_unique<Input>(false));
    w.AddService(std::make_unique<PhysicsWorld>());
    w.AddService(std::make_unique<AudioSystem>(AudioConfig{AudioBackendKind::Silent, "", 8}));
    w.AddService(std::make_unique<Resources>());
    GameOptions opts;
    // The connector keeps a pointer to this Match, so the Match must stay where it is while its
    // worlds can still connect.
    opts.connector = [this]() -> std::unique_ptr<Transport> { return net_.Connect(); };
    InstallGame(w, Content(), opts);
    c->In([&] { w.LoadScene(scene::Menu); });
    return c;
  }

  // The server runs before each client and once more at the end: server, host, server, two,
  // server. What the last client sent is thus handled in the same frame, before the hostile member
  // reads its mail.
  void Step() {
    time_ += kDt;
    net_.SetTime(time_);
    for (auto& c : honest) {
      server_.Step(time_);
      c->world->Step(kDt);
    }
    server_.Step(time_);
    Drain();
  }
  template <class F>
  bool StepUntil(F done, int frames) {
    // The condition is tested before each step and once after the last, so one that already holds
    // costs no frame. A condition with side effects, like the one that scripts the end of the
    // match, runs once more than there are steps when time runs out.
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }

  // Writes straight to the transport with no game client in between, so nothing on the sending
  // side filters what the hostile member says.
  void Send(const Message& m, Channel ch = Channel::Reliable) {
    PacketWriter w;
    w.Add(m);
    for (auto& p : w.Take()) hostile_->Send(kServerPeer, ch, p);
  }
  // The hostile member runs no game and keeps just what the attack needs: its actor number, the
  // sign that the host started the match, and the first view of each object created, which Attack
  // later picks from.
  void Drain() {
    std::vector<TransportEvent> ev;
    hostile_->Poll(ev);
    std::vector<Message> ms;
    for (auto& e : ev) {
      if (e.kind != TransportEvent::Kind::Received) continue;
      ms.clear();
      DecodePacket(e.data, ms);
      for (auto& m : ms) {
        if (auto* j = std::get_if<msg::Joined>(&m)) actor = j->localActor;
        if (auto* r = std::get_if<msg::RpcFrom>(&m); r && RemoteCallName(r->method, r->methodIndex) == rpc::HostStartGame) heardStart = true;
        if (auto* c = std::get_if<msg::CreatedFrom>(&m)) views.push_back(c->firstView);
      }
    }
  }

  std::vector<std::unique_ptr<Honest>> honest;
  std::unique_ptr<MemoryTransport> hostile_;
  std::int32_t actor = 0;
  bool heardStart = false;
  std::vector<std::int32_t> views;  // of the objects the room created

 private:
  // QM_FUZZ_LOG=1 shows the worlds' logs, to follow a failing input.
  std::shared_ptr<LogSink> quiet_ = [] {
    auto s = std::make_shared<LogSink>();
    s->toStderr = std::getenv("QM_FUZZ_LOG") != nullptr;
    return s;
  }();
  MemoryNetwork net_;
  std::unique_ptr<MemoryTransport> listen_;
  RoomServerCore server_;
  double time_ = 0;

 public:
  MemoryNetwork& Net() { return net_; }
};

const char* const kCalls[] = {"HostStartGame", "ImInGame", "InitiatePlayers", "SetPlayerObjectData", "Spawn",
                              "AllPlayersSpawned", "StartGame", "SetFinalScores", "WinGame", "GiveSpell",
                              "CastSpell", "Hit", "Stun", "Teleport", "RemoveStun", "Die", "KillPlayer",
                              "ActivatedByPlayer", "UpdateUI", "Heal"};
// Arg picks from this list with a fixed 7, so a longer or shorter list needs that number changed
// in both places. kCalls is measured with std::size and can grow freely.
const char* const kSpells[] = {"Fireball", "Boulder", "Frost Bolt", "Mend", "Blink", "Shock", "Nope"};

NetValue Arg(Bytes8& in, NetKind kind) {
  switch (kind) {
    // Two times in three a small number from -5 to 5, near real player ids: byte 251 is -5 as a
    // signed byte, and -5 % 6 stays -5. Otherwise any 32-bit value.
    case NetKind::Int: return in.U8() % 3 ? std::int32_t{static_cast<std::int8_t>(in.U8()) % 6} : in.I32();
    case NetKind::Float: return in.F32();
    case NetKind::Bool: return (in.U8() & 1) != 0;
    case NetKind::String: return std::string(kSpells[in.U8() % 7]);
    case NetKind::Vector: return Vec3{in.F32(), in.F32(), in.U8() % 8 ? 0.0f : in.F32()};
    case NetKind::ByteArray: {
      if (in.U8() % 4) {
        // The attacker runs from -1 to 3. Ids 0 to 2 are the three players, so both ends name
        // nobody in this match.
        SpellHitData hit{kSpells[in.U8() % 7], static_cast<std::int32_t>(in.U8() % 5) - 1, in.F32(), in.F32()};
        return *Serializer::Serialize(hit);
      }
      Bytes b(in.U8() % 40);
      for (auto& x : b) x = in.U8();
      return b;
    }
  }
  return std::int32_t{0};
}

// Brings the match to the countdown with three members, waiting at each stage for the one before:
// connect, create the room, join, start, load, then attach the probes. False means a stage ran out
// of frames, which the caller treats as a failure.
bool SetUp(Match& m) {
  m.honest.push_back(m.MakeHonest("host", 101));
  m.honest.push_back(m.MakeHonest("two", 102));
  // Must come before the first Step, because Drain polls hostile_ without a null check.
  m.hostile_ = m.Net().Connect();
  if (!m.StepUntil([&] { return m.honest[0]->net->IsConnected() && m.honest[1]->net->IsConnected(); }, 300)) return false;
  Honest& host = *m.honest[0];
  host.In([&] { NetworkManager::inst->CreateRoom(); });
  if (!m.StepUntil([&] { return host.net->InRoom(); }, 300)) return false;
  // A short timed match: it ends whatever the hostile member does.
  host.In([&] {
    host.net->SetRoomProperties({{std::string(roomprop::Map), std::string("Arena")},
                                 {std::string(roomprop::GameMode), std::int32_t{1}},
                                 {std::string(roomprop::GameModeProp), std::int32_t{4}}});
  });
  const std::string code = host.net->RoomName();
  m.honest[1]->In([&] { NetworkManager::inst->AttemptJoinRoom(code); });
  m.Send(msg::Hello{std::string(kGameVersion), "Mallory"});
  m.Send(msg::JoinRoom{code});
  // All three members and all three properties must have come through before the start call goes
  // out, so that both clients begin with the same players, map and mode.
  if (!m.StepUntil([&] { return m.honest[0]->net->Members().size() == 3 && m.honest[1]->net->Members().size() == 3 &&
                                host.net->RoomProperties().size() == 3; }, 600))
    return false;
  host.In([&] { NetworkManager::inst->netView->Rpc(rpc::HostStartGame, RpcTarget::All); });
  if (!m.StepUntil([&] { return m.heardStart; }, 300)) return false;
  // No game client speaks for the hostile member, so its ImInGame is sent by hand, once it has
  // heard the start call.
  m.Send(msg::Rpc{sceneview::NetworkManager, RpcTarget::AllBuffered, 0, std::string(rpc::ImInGame), {}});
  if (!m.StepUntil([&] {
        for (auto& c : m.honest) {
          GameManager* gm = c->Game();
          if (!gm || gm->gameState != GameState::PreGame) return false;
          for (int id = 0; id < 3; ++id)
            if (!c->Character(id)) return false;
        }
        return true;
      }, 900))
    return false;
  // Every character on both clients gets a probe before the first attack. A hit taken earlier
  // would go uncounted, and a kill it caused would look unearned in CheckAfter.
  for (auto& c : m.honest)
    c->In([&] {
      for (int id = 0; id < 3; ++id) {
        Player* p = c->Character(id);
        auto* probe = p->gameObject().AddComponent<HitProbe>();
        probe->hits = &c->hits;
        p->netView->On(std::string(rpc::Hit), probe, &HitProbe::OnHit);
      }
    });
  return true;
}

// Spends the input on up to 200 operations; the caller comes back while bytes remain. Each picks a
// view first, then what to do with it: seven in ten are calls, the rest creations, state updates
// or property writes.
void Attack(Match& m, Bytes8& in) {
  const std::int32_t mine = m.actor * kViewIdsPerActor;
  for (int ops = 0; in.More() && ops < 200; ++ops) {
    std::int32_t view;
    switch (in.U8() % 4) {
      case 0: view = 1 + in.U8() % 4; break;
      // Reads no second byte while no object is known, which also avoids a remainder by zero.
      case 1: view = m.views.empty() ? 0 : m.views[in.U8() % m.views.size()]; break;
      case 2: view = mine + 1 + in.U8() % 4; break;
      default: view = in.I32(); break;
    }
    const std::uint8_t what = in.U8() % 10;
    if (what < 7) {
      const char* name = kCalls[in.U8() % std::size(kCalls)];
      NetArgs args;
      const RemoteCallSpec* row = FindRemoteCall(name);
      // Seven times in eight a known call gets arguments of the kinds its catalogue row lists, so
      // it gets past a check on types and reaches the handler. Otherwise it carries none to two
      // arguments of random kinds.
      if (row && in.U8() % 8) {
        for (NetKind k : row->args) args.push_back(Arg(in, k));
      } else {
        for (int k = in.U8() % 3; k > 0; --k) args.push_back(Arg(in, static_cast<NetKind>(in.U8() % kNetKindCount)));
      }
      m.Send(msg::Rpc{view, static_cast<RpcTarget>(in.U8() % 4), m.honest[in.U8() % 2]->net->LocalActor(), name, args});
    } else if (what == 7) {
      const char* paths[] = {"Characters/Wizard", "Pickups/Health", "Tiles/Stone", "Nope"};
      m.Send(msg::Create{mine + 10 + in.U8() % 50, 1, paths[in.U8() % 4], Vec3{in.F32(), in.F32(), 0}, in.U8() % 4 ? 0 : in.F32()});
    } else if (what == 8) {
      const Bytes sample = StateSync::Encode(StateSample{Vec3{in.F32(), in.F32(), 0}, {in.F32(), in.F32()}, 1, in.I32()}, static_cast<std::uint16_t>(in.I32()));
      m.Send(msg::State{view, sample}, Channel::Unreliable);
    } else {
      PropertyMap props;
      // The value's kind is random too, so a map name may arrive as a number or a mode as bytes.
      props[in.U8() % 2 ? "gamemodeprop" : "map"] = Arg(in, static_cast<NetKind>(in.U8() % kNetKindCount));
      m.Send(msg::SetProperties{props});
    }
    // None to two frames pass, so operations may share a frame or be spread over several.
    for (int f = in.U8() % 3; f > 0; --f) m.Step();
  }
}

// The honest players play: each one runs and casts now and then.
void Script(Match& m, int frame) {
  for (std::size_t i = 0; i < m.honest.size(); ++i) {
    Input* input = m.honest[i]->input;
    // The second client is shifted by 7 frames: the host taps at 0, 25 and 50, the other at 18 and
    // 43, so they rarely act together.
    if ((frame + static_cast<int>(i) * 7) % 25 == 0) input->TapKey(KeyCode::Space);
    if (frame % 60 == 0) {
      // Releasing first keeps both arrows from being held at once. The two run in opposite
      // directions and swap every 60 frames.
      input->ReleaseAllKeys();
      input->PressKey((frame / 60 + static_cast<int>(i)) % 2 ? KeyCode::LeftArrow : KeyCode::RightArrow);
    }
  }
}

bool HonestPlayer(Match& m, NetworkPlayer* rec) { return rec && rec->netPlayer.actorNumber != m.actor; }

// The patient form of the comparisons in CheckAfter: it only reports, so the caller can step on
// while the clients still differ. Hearts below zero count as zero, so -1 on one client and 0 on
// the other agree.
bool Agree(Match& m) {
  for (int id = 0; id < 3; ++id) {
    Player* a = m.honest[0]->Character(id);
    Player* b = m.honest[1]->Character(id);
    if (!a || !b || a->score != b->score) return false;
    if (HonestPlayer(m, m.honest[0]->Players()->GetPlayer(id)) && std::max(a->curHp, 0) != std::max(b->curHp, 0)) return false;
  }
  return true;
}

void CheckAfter(Match& m) {
  Honest& a = *m.honest[0];
  Honest& b = *m.honest[1];
  PlayerManager* pa = a.Players();
  PlayerManager* pb = b.Players();
  // Tested first because the loop below uses the records of ids 0 to 2 without a null check.
  if (!pa || !pb || pa->players.size() != 3 || pb->players.size() != 3) Fail("a registry changed size");
  for (int id = 0; id < 3; ++id) {
    NetworkPlayer* ra = pa->GetPlayer(id);
    NetworkPlayer* rb = pb->GetPlayer(id);
    if (ra->netPlayer.actorNumber != rb->netPlayer.actorNumber) Fail("the registries differ");
    if (ra->score != rb->score) Fail("the kills differ for player " + std::to_string(id));
    for (Honest* c : {&a, &b}) {
      NetworkPlayer* r = c == &a ? ra : rb;
      auto it = c->hits.find(id);
      // Hits are an upper bound on kills: three hits and one kill pass, one hit and two kills
      // fail. No entry in the map counts as no hits.
      if (r->score > (it == c->hits.end() ? 0 : it->second))
        Fail("player " + std::to_string(id) + " has kills that no hit caused on " + c->world->Name());
    }
    Player* ca = ra->player.Get();
    Player* cb = rb->player.Get();
    if (!ca || !cb) Fail("a character is gone");
    if (HonestPlayer(m, ra) && std::max(ca->curHp, 0) != std::max(cb->curHp, 0))
      Fail("the hearts of player " + std::to_string(id) + " differ: " + std::to_string(ca->curHp) + " and " +
           std::to_string(cb->curHp));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Match m;
  if (!SetUp(m)) Fail("the match was not set up");
  Bytes8 in(data, size);
  // The hostile member attacks from the countdown on, while the others play.
  int frame = 0;
  // An empty input skips the attack, and the plain scripted match must still end and agree. Here
  // frame counts turns of the loop, not steps, since Attack steps by itself.
  while (in.More()) {
    Script(m, frame++);
    Attack(m, in);
    m.Step();
  }
  // The condition also presses the keys, so the honest players keep playing while the match runs
  // out, with frame carrying on from the attack.
  const bool ended = m.StepUntil([&] {
    Script(m, frame++);
    for (auto& c : m.honest)
      if (!c->Game() || c->Game()->gameState != GameState::EndGame) return false;
    return true;
  }, 50 * 30);
  if (!ended) Fail("the match did not end");
  // Keys still held would keep the characters moving while the last messages settle.
  for (auto& c : m.honest) c->input->ReleaseAllKeys();
  for (int i = 0; i < 100; ++i) m.Step();  // what was under way has arrived
  // A hit applied on its sender at once reaches the other a frame later.
  for (int i = 0; i < 10 && !Agree(m); ++i) m.Step();
  CheckAfter(m);
  return 0;
}
