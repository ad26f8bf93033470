// What a fleet on Redis costs: two servers in this process (one shard
// each, each with its own directory) on a real redis-server.
//  - Redis commands per room per second in steady state: rooms held open by
//    real clients, the directories' command counters read across several
//    refresh periods at the default time to live.
//  - A join through the front door that does not hold the room against a
//    join at the room's own server, and a create-and-join whose creator and
//    joiner both come through a front door that sends them on (it holds
//    more rooms than the other server): the request/answer exchanges each
//    takes (a redirect adds one exchange, plus the new link's handshake),
//    and the median time of each on loopback.
// Prints BENCH lines for scripts/run-benchmarks; says so and exits 0 when
// redis-server is missing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fleet/RedisRoomDirectory.h"
#include "platform/multiplayer/EnetTransport.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/ShardedServer.h"

namespace {

using namespace qm;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

std::uint16_t FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

void SendAll(EnetTransport& link, const std::vector<Message>& ms) {
  PacketWriter w;
  for (auto& m : ms) w.Add(m);
  for (auto& p : w.Take()) link.Send(kServerPeer, Channel::Reliable, p);
  link.Flush();
}

// One client in a room, kept for as long as the caller polls it.
struct Member {
  std::unique_ptr<EnetTransport> link;
  bool joined = false;
  Member() = default;
  Member(Member&&) = default;
  // Says goodbye, so its room closes now rather than at a link timeout.
  ~Member() {
    if (!link) return;
    link->Disconnect(kServerPeer);
    std::vector<TransportEvent> events;
    for (int i = 0; i < 5; ++i) link->Poll(events, 2);
  }
};

// Connects to `port`, sends Hello and the request in one packet, follows
// redirects; the number of request/answer exchanges it took, or 0.
int Enter(Member& m, std::uint16_t port, const Message& request, double timeoutMs = 5000) {
  int exchanges = 0;
  const auto t0 = Clock::now();
  for (int hop = 0; hop < 3; ++hop) {
    m.link = EnetTransport::Connect("127.0.0.1", port);
    if (!m.link) return 0;
    std::vector<TransportEvent> events;
    bool redirected = false;
    while (Ms(t0) < timeoutMs && !redirected) {
      events.clear();
      m.link->Poll(events, 1);
      for (auto& ev : events) {
        if (ev.kind == TransportEvent::Kind::Connected) {
          SendAll(*m.link, {msg::Hello{"1.0", "Bench"}, request});
          exchanges++;
        }
        if (ev.kind != TransportEvent::Kind::Received) continue;
        std::vector<Message> ms;
        if (DecodePacket(ev.data, ms) != PacketError::None) continue;
        for (auto& msg : ms) {
          if (std::holds_alternative<msg::Joined>(msg)) {
            m.joined = true;
            return exchanges;
          }
          if (auto* r = std::get_if<msg::Redirect>(&msg)) {
            port = static_cast<std::uint16_t>(r->port);
            redirected = true;
          }
          if (std::holds_alternative<msg::JoinFailed>(msg) || std::holds_alternative<msg::CreateFailed>(msg)) return 0;
        }
      }
    }
    if (!redirected) return 0;
  }
  return 0;
}

}  // namespace

int main() {
  const char* redisBin = "/usr/bin/redis-server";
  if (access(redisBin, X_OK) != 0) {
    std::printf("bench-fleet: skipped: redis-server is not installed (scripts/install-deps)\n");
    return 0;
  }
  const std::uint16_t rport = FreeTcpPort();
  const pid_t redis = fork();
  if (redis == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string p = std::to_string(rport);
    execl(redisBin, redisBin, "--port", p.c_str(), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no", "--dir",
          "/tmp", static_cast<char*>(nullptr));
    _exit(127);
  }
  struct Stopper {
    pid_t pid;
    ~Stopper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } stopRedis{redis};

  fleet::RedisDirectoryOptions dopt;
  dopt.endpoint = {"127.0.0.1", rport, "", 0.5};
  // No slack: a front door with more rooms than another sends creates on,
  // so the bench can time a create that is redirected.
  dopt.spread = 0;
  std::vector<std::unique_ptr<fleet::RedisRoomDirectory>> dirs;
  std::vector<std::unique_ptr<ShardedServer>> servers;
  for (int i = 0; i < 2; ++i) {
    dirs.push_back(std::make_unique<fleet::RedisRoomDirectory>(dopt));
    ShardedServerOptions so;
    so.shards = 1;
    so.udp.port = 0;
    so.directory = dirs.back().get();
    so.homeHost = "127.0.0.1";
    std::string error;
    servers.push_back(ShardedServer::Start(so, &error));
    if (!servers.back()) {
      std::fprintf(stderr, "bench-fleet: %s\n", error.c_str());
      return 1;
    }
    // A's directory joins after B holds its ballast (below): B alone keeps its own creates.
    if (i == 0) {
      servers.back()->Launch();
      continue;
    }
    dirs.back()->Start(&error);
    bool up = false;
    for (int t = 0; t < 200 && !up; ++t) {
      up = dirs.back()->Stats().up;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
      std::fprintf(stderr, "bench-fleet: Redis did not answer: %s\n", error.c_str());
      return 1;
    }
    servers.back()->Launch();
  }
  const std::uint16_t portA = servers[0]->Port(0), portB = servers[1]->Port(0);
  constexpr int kTrials = 40;

  // Create-and-join through B while B holds more rooms than A: B sends the
  // creator to A, and the joiner too; against both at A directly.
  std::vector<Member> ballast(30);
  for (std::size_t i = 0; i < ballast.size(); ++i)
    if (!Enter(ballast[i], portB, msg::CreateRoom{"B" + std::to_string(i), 4})) return 1;
  {
    std::string error;
    dirs[0]->Start(&error);
  }
  for (int tries = 0; tries < 100; ++tries) {
    std::optional<RoomHome> pick = dirs[1]->PickHome(servers[1]->Home(0));
    if (pick && pick->port == portA) break;
    dirs[0]->RefreshNow();
    dirs[1]->RefreshNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Each trial leaves rooms on A until their links time out; ten stay below the ballast.
  constexpr int kPairTrials = 10;
  std::vector<double> pairDirect, pairFront;
  int pairDirectExchanges = 0, pairFrontExchanges = 0;
  for (int t = 0; t < kPairTrials; ++t) {
    Member c1, j1, c2, j2;
    auto t0 = Clock::now();
    const int e1 = Enter(c1, portA, msg::CreateRoom{"PA" + std::to_string(t), 4});
    const int e2 = Enter(j1, portA, msg::JoinRoom{"PA" + std::to_string(t)});
    pairDirect.push_back(Ms(t0));
    t0 = Clock::now();
    const int e3 = Enter(c2, portB, msg::CreateRoom{"PB" + std::to_string(t), 4});
    const int e4 = Enter(j2, portB, msg::JoinRoom{"PB" + std::to_string(t)});
    pairFront.push_back(Ms(t0));
    if (!e1 || !e2 || !e3 || !e4) {
      std::fprintf(stderr, "bench-fleet: create-and-join %d failed\n", t);
      return 1;
    }
    pairDirectExchanges = e1 + e2;
    pairFrontExchanges = e3 + e4;
  }
  ballast.clear();

  // Round trips: a room on A, joined at A and through B.
  std::vector<double> direct, viaFront;
  int directExchanges = 0, frontExchanges = 0;
  for (int t = 0; t < kTrials; ++t) {
    Member host, a, b;
    const std::string code = "T" + std::to_string(t);
    if (!Enter(host, portA, msg::CreateRoom{code, 4})) {
      std::fprintf(stderr, "bench-fleet: create %s failed\n", code.c_str());
      return 1;
    }
    auto t0 = Clock::now();
    directExchanges = Enter(a, portA, msg::JoinRoom{code});
    direct.push_back(Ms(t0));
    t0 = Clock::now();
    frontExchanges = Enter(b, portB, msg::JoinRoom{code});
    viaFront.push_back(Ms(t0));
    if (!directExchanges || !frontExchanges) {
      std::fprintf(stderr, "bench-fleet: a join of %s failed\n", code.c_str());
      return 1;
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };


  // Steady state: rooms held open on both servers.
  constexpr int kRooms = 200;
  std::vector<Member> members(kRooms);
  for (int r = 0; r < kRooms; ++r) {
    if (!Enter(members[static_cast<std::size_t>(r)], r % 2 ? portB : portA, msg::CreateRoom{"S" + std::to_string(r), 4})) {
      std::fprintf(stderr, "bench-fleet: steady room %d failed\n", r);
      return 1;
    }
  }
  auto commands = [&dirs] {
    std::uint64_t n = 0;
    for (auto& d : dirs) n += d->Stats().commands;
    return n;
  };
  auto pump = [&members](double seconds) {
    const auto t0 = Clock::now();
    std::vector<TransportEvent> events;
    while (Ms(t0) < seconds * 1000) {
      for (auto& m : members) {
        events.clear();
        m.link->Poll(events, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  pump(dopt.ttlSeconds / 3 + 1);  // past the creates, into the refresh rhythm
  const std::uint64_t c0 = commands();
  const auto t0 = Clock::now();
  const double measured = 4 * dopt.ttlSeconds / 3;  // four refresh periods
  pump(measured);
  const double seconds = Ms(t0) / 1000;
  const std::uint64_t c1 = commands();
  std::size_t rooms = 0;
  for (auto& s : servers) rooms += s->Total().rooms;
  const double perRoom = static_cast<double>(c1 - c0) / seconds / static_cast<double>(rooms);

  std::printf("fleet: 2 servers, %zu rooms held open, %llu Redis commands in %.1f s (time to live %.0f s)\n", rooms,
              static_cast<unsigned long long>(c1 - c0), seconds, dopt.ttlSeconds);
  std::printf("fleet: join at the room's server: %d exchange(s), median %.2f ms; through another front door: %d "
              "exchange(s) (one more link handshake), median %.2f ms (%d trials, loopback)\n",
              directExchanges, median(direct), frontExchanges, median(viaFront), kTrials);
  std::printf("fleet: create and join at the room's server: %d exchanges, median %.2f ms; both through a front door "
              "that redirects them: %d exchanges, median %.2f ms (%d trials)\n",
              pairDirectExchanges, median(pairDirect), pairFrontExchanges, median(pairFront), kPairTrials);
  // Two requests, the creator's and the joiner's: what each pays.
  std::printf("BENCH name=fleet_create_join_extra_per_request value=%.1f unit=rtt baseline=- goal=<=1\n",
              (pairFrontExchanges - pairDirectExchanges) / 2.0);
  std::printf("BENCH name=fleet_redis_calls_per_room_s value=%.3f unit=calls baseline=- goal=<=1\n", perRoom);
  std::printf("BENCH name=fleet_front_door_extra_exchanges value=%d unit=rtt baseline=- goal=<=1\n",
              frontExchanges - directExchanges);
  std::printf("BENCH name=fleet_join_direct_ms value=%.3f unit=ms baseline=- goal=-\n", median(direct));
  std::printf("BENCH name=fleet_join_front_door_ms value=%.3f unit=ms baseline=%.3f goal=-\n", median(viaFront),
              median(direct));
  for (auto& s : servers) s->Stop();
  return 0;
}
