// A hostile room member for the end-to-end tests: it speaks the wire
// protocol through the project's own encoders and ENet transport, joins a
// room by its code, goes through the match set-up as any member does, and
// then, for the whole match, sends what a cheat would: creations at NaN
// and of tiles, kills credited to itself or fed to others, hits without
// casts, endless stuns, casts at NaN, state updates at NaN, set-up and win
// calls it has no right to, and writes of the match settings. It prints
// one line of what it sent and ends when it is alone in the room, when the
// room is gone, or after --seconds.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/NetCatalogue.h"
#include "net/Serializer.h"
#include "platform/multiplayer/EnetTransport.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/StateSync.h"

namespace {

using namespace qm;

[[noreturn]] void Usage(int code, const std::string& error = {}) {
  if (!error.empty()) {
    std::fprintf(stderr, "hostile-client: %s (see --help)\n", error.c_str());
    std::exit(code);
  }
  std::printf(
      "usage: hostile-client --server HOST:PORT --join CODE [--seconds S]\n"
      "Joins the room CODE as a hostile member and attacks its match until it is\n"
      "alone in the room, the room is gone, or S seconds (default 120) have passed.\n");
  std::exit(code);
}

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct State {
  std::int32_t actor = 0, master = 0;
  std::set<std::int32_t> members;
  std::vector<std::int32_t> characters;  // views of the characters the master created
  std::int32_t mine = 0;                 // the character handed to this member
  bool inRoom = false, left = false, started = false;
};

// Sent to the group the catalogue names (the respawn's for "Spawn"), so
// each attack meets the check it aims at.
Message Call(std::int32_t view, std::string_view name, NetArgs args) {
  const RemoteCallSpec* row = FindRemoteCall(name);
  const RpcTarget target = name == rpc::Spawn ? RpcTarget::Others : row ? row->target : RpcTarget::All;
  return msg::Rpc{view, target, 0, std::string(name), std::move(args)};
}

// A call told to one member only, which would change the match there alone.
Message CallTo(std::int32_t actor, std::int32_t view, std::string_view name, NetArgs args) {
  return msg::Rpc{view, RpcTarget::Player, actor, std::string(name), std::move(args)};
}

// The attacks, one round of them; each refers to what the room holds now.
std::vector<Message> Round(const State& s, int round) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<Message> out;
  const std::int32_t ids = s.actor * kViewIdsPerActor + 1000 + round % 50000;
  // The player ids: members in ascending actor number, as the registry has them.
  std::int32_t myId = 0;
  for (std::int32_t a : s.members) {
    if (a == s.actor) break;
    ++myId;
  }
  out.push_back(msg::Create{ids, 1, "Characters/Wizard", Vec3{nan, nan, 0}, 0});
  out.push_back(msg::Create{ids + 1, 1, "Tiles/Stone", Vec3{0, 0, 0}, 0});
  out.push_back(msg::Create{ids + 2, 1, "Characters/Wizard", Vec3{0, 1, 0}, inf});
  PropertyMap map;
  map[std::string(roomprop::Map)] = std::int32_t{7};
  out.push_back(msg::SetProperties{map});
  PropertyMap prop;
  prop[std::string(roomprop::GameModeProp)] = std::int32_t{std::numeric_limits<std::int32_t>::min()};
  out.push_back(msg::SetProperties{prop});
  out.push_back(Call(sceneview::GameManager, rpc::WinGame, {myId}));
  out.push_back(Call(sceneview::PlayerManager, rpc::InitiatePlayers, {}));
  out.push_back(Call(sceneview::GameManager, rpc::StartGame, {}));
  if (round == 0) out.push_back(msg::SetName{"Mallory\n\x07\x1b[2J"});
  if (s.mine) {
    out.push_back(Call(s.mine, rpc::KillPlayer, {myId}));
    out.push_back(Call(s.mine, rpc::GiveSpell, {std::string("Fireball")}));
    out.push_back(Call(s.mine, rpc::CastSpell, {true, Vec3{nan, nan, nan}, std::string("Fireball")}));
    out.push_back(Call(s.mine, rpc::CastSpell, {true, Vec3{1e30f, 0, 0}, std::string("Fireball")}));
    out.push_back(Call(s.mine, rpc::Teleport, {Vec3{nan, 0, 0}}));
    out.push_back(Call(s.mine, rpc::Spawn, {Vec3{inf, 0, 0}}));
    out.push_back(msg::State{s.mine, StateSync::Encode(StateSample{Vec3{nan, nan, 0}, {}, 1, 0}, 9)});
    out.push_back(CallTo(s.master, s.mine, rpc::Die, {}));
    out.push_back(CallTo(s.master, s.mine, rpc::Spawn, {Vec3{0, 0, 0}}));
  }
  const Bytes hit = *Serializer::Serialize(SpellHitData{"Fireball", myId, 0, 0});
  for (std::int32_t v : s.characters) {
    if (v == s.mine) continue;
    out.push_back(Call(v, rpc::KillPlayer, {myId}));
    out.push_back(CallTo(s.master, v, rpc::KillPlayer, {myId}));
    out.push_back(Call(v, rpc::Hit, {hit}));
    out.push_back(Call(v, rpc::Stun, {1e9f}));
    out.push_back(Call(v, rpc::Stun, {nan}));
    out.push_back(Call(v, "Heal", {std::int32_t{-100}}));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string server, code;
  double seconds = 120;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(2, a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") Usage(0);
    else if (a == "--server") server = value();
    else if (a == "--join") code = value();
    else if (a == "--seconds") {
      const std::string v = value();
      char* end = nullptr;
      seconds = std::strtod(v.c_str(), &end);
      if (!end || *end || !(seconds > 0)) Usage(2, "--seconds is a positive number, not '" + v + "'");
    } else Usage(2, "unknown argument '" + a + "'");
  }
  const auto colon = server.rfind(':');
  if (colon == std::string::npos || code.empty()) Usage(2, "--server HOST:PORT and --join CODE are needed");
  const int port = std::atoi(server.c_str() + colon + 1);
  if (port <= 0 || port > 65535) Usage(2, "bad port in '" + server + "'");
  std::string error;
  auto link = EnetTransport::Connect(server.substr(0, colon), static_cast<std::uint16_t>(port), &error);
  if (!link) {
    std::fprintf(stderr, "hostile-client: cannot reach %s: %s\n", server.c_str(), error.c_str());
    return 1;
  }

  State s;
  std::uint64_t sent = 0;
  auto send = [&](const Message& m) {
    PacketWriter w;
    w.Add(m);
    const Channel ch = std::holds_alternative<msg::State>(m) ? Channel::Unreliable : Channel::Reliable;
    for (auto& p : w.Take()) link->Send(kServerPeer, ch, p);
    ++sent;
  };
  const double until = Now() + seconds;
  double nextRound = 0;
  int round = 0;
  std::vector<TransportEvent> events;
  std::vector<Message> in;
  bool connected = false, done = false;
  while (!done && Now() < until) {
    events.clear();
    link->Poll(events, 10);
    for (auto& ev : events) {
      if (ev.kind == TransportEvent::Kind::Connected) {
        connected = true;
        send(msg::Hello{std::string(kGameVersion), "Mallory"});
      } else if (ev.kind == TransportEvent::Kind::Disconnected) {
        done = true;
      } else {
        in.clear();
        if (DecodePacket(ev.data, in) != PacketError::None) continue;
        for (auto& m : in) {
          if (std::holds_alternative<msg::Welcome>(m)) send(msg::JoinRoom{code});
          if (auto* j = std::get_if<msg::Joined>(&m)) {
            s.inRoom = true;
            s.actor = j->localActor;
            s.master = j->master;
            for (auto& mi : j->members) s.members.insert(mi.actor);
          }
          if (auto* f = std::get_if<msg::JoinFailed>(&m)) {
            std::fprintf(stderr, "hostile-client: join refused: %s\n", f->message.c_str());
            return 1;
          }
          if (auto* mj = std::get_if<msg::MemberJoined>(&m)) s.members.insert(mj->member.actor);
          if (auto* ml = std::get_if<msg::MemberLeft>(&m)) {
            s.members.erase(ml->actor);
            s.master = ml->newMaster;
          }
          if (auto* c = std::get_if<msg::CreatedFrom>(&m); c && c->path.rfind("Characters/", 0) == 0)
            s.characters.push_back(c->firstView);
          if (auto* o = std::get_if<msg::OwnerChanged>(&m); o && o->newOwner == s.actor) s.mine = o->view;
          if (auto* r = std::get_if<msg::RpcFrom>(&m); r && RemoteCallName(r->method, r->methodIndex) == rpc::HostStartGame && !s.started) {
            // Through the set-up as any member goes, so the match includes it.
            s.started = true;
            send(Call(sceneview::NetworkManager, rpc::ImInGame, {}));
          }
        }
      }
    }
    if (s.inRoom && s.started && s.members.size() <= 1) done = true;  // the others have gone
    if (s.started && Now() >= nextRound) {
      // A round every half second keeps under the server's flood limits,
      // so the attack lasts the whole match instead of ending in a kick.
      nextRound = Now() + 0.5;
      for (const Message& m : Round(s, round++)) send(m);
    }
    link->Flush();
  }
  if (!connected) {
    std::fprintf(stderr, "hostile-client: never connected to %s\n", server.c_str());
    return 1;
  }
  std::printf("hostile: %llu messages in %d rounds, %zu characters seen\n", static_cast<unsigned long long>(sent), round,
              s.characters.size());
  return 0;
}
