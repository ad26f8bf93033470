// Room server figures, all over loopback UDP, each server in a child
// process of its own so its CPU time and memory can be read apart:
//   relay     CPU per delivered message, room server vs a raw ENet
//             forwarder under the same load (goal: at most 1.3x)
//   capacity  1,000 rooms x 4 players, 20 state updates + 2 calls per
//             player per second, one server thread (goal: >= 99.9%
//             delivered, p99 relay latency <= 2 ms), driven by several
//             generator processes; beside it the raw forwarder under the
//             same load, and the kernel's own cost of the datagrams the
//             goal needs (the floor under any one-thread relay)
//   bandwidth per player in a 4-player room at 20 Hz (goal: <= 2 KB/s
//             down, <= 0.8 KB/s up, with headers)
//   memory    server RSS per connected idle peer (goal: <= 8 KB)
//   websocket CPU per delivered message for players over WebSocket (the
//             web port) vs the same load over ENet, one server with both
//             open, in the same run (goal: at most 1.5x)
// QM_BENCH_QUICK=1 shortens every phase; QM_BENCH_ONLY=relay,capacity,floor,
// bandwidth,memory,websocket picks phases.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/load/LoadGenerator.h"
#include "bench/multiplayer/RawForwarder.h"
#include "bench/multiplayer/SendFloor.h"
#include "platform/multiplayer/UdpRoomServer.h"
#include "platform/multiplayer/WebSocketServerTransport.h"

namespace {

std::atomic<bool> gChildStop{false};
void ChildStop(int) { gChildStop.store(true); }

struct Child {
  pid_t pid = -1;
};

// Runs `serve` in a child process; returns once it is listening.
template <class F>
Child Spawn(F serve) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    signal(SIGTERM, ChildStop);
    serve(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  char c = 0;
  if (read(fds[0], &c, 1) != 1) c = 0;
  close(fds[0]);
  if (c != 'y') {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {};
  }
  return {pid};
}

void Stop(Child& c) {
  if (c.pid <= 0) return;
  kill(c.pid, SIGTERM);
  waitpid(c.pid, nullptr, 0);
  c.pid = -1;
}

Child SpawnServer(std::uint16_t port, double flushInterval = 0) {
  return Spawn([port, flushInterval](int ready) {
    qm::UdpServerOptions o;
    o.port = port;
    o.limits.flushInterval = flushInterval;
    o.limits.maxPeers = 4095;
    o.limits.maxPeersPerHost = 0;  // every load player comes from loopback
    auto s = qm::UdpRoomServer::Start(o);
    char c = s ? 'y' : 'n';
    if (write(ready, &c, 1) != 1 || !s) return;
    close(ready);
    s->Run(gChildStop);
  });
}

// The room server with its web port too, as quillmarch-server runs it.
Child SpawnWebServer(std::uint16_t port, std::uint16_t webPort) {
  return Spawn([port, webPort](int ready) {
    qm::WebServerOptions web;
    web.port = webPort;
    web.maxConnections = 1200;
    web.maxPeersPerHost = 0;
    web.logPeerBase = qm::MultiTransport::Join(1, 0);
    auto t = qm::WebSocketServerTransport::Listen(web);
    qm::UdpServerOptions o;
    o.port = port;
    o.limits.maxPeers = 4095;
    o.limits.maxPeersPerHost = 0;
    const int fd = t ? t->WakeFd() : -1;
    auto s = t ? qm::UdpRoomServer::Start(o, nullptr, std::move(t), fd) : nullptr;
    char c = s ? 'y' : 'n';
    if (write(ready, &c, 1) != 1 || !s) return;
    close(ready);
    s->Run(gChildStop);
  });
}

Child SpawnForwarder(std::uint16_t port) {
  return Spawn([port](int ready) {
    std::atomic<bool> started{false};
    std::thread t([&] {
      while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      char c = 'y';
      if (write(ready, &c, 1) != 1) return;
      close(ready);
    });
    started = true;  // enet binds within the first loop iteration
    qm::RunRawForwarder(port, gChildStop);
    t.join();
  });
}

// User plus system CPU seconds of a process.
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(s.substr(close + 2));
  std::string field;
  double ut = 0, st = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) ut = std::stod(field);
    if (i == 15) st = std::stod(field);
  }
  return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double RssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

bool Quick() { return std::getenv("QM_BENCH_QUICK") != nullptr; }

// QM_BENCH_ONLY=relay,capacity,... runs only those phases (all when unset).
bool Wanted(const char* phase) {
  const char* only = std::getenv("QM_BENCH_ONLY");
  if (!only || !*only) return true;
  std::string list = std::string(",") + only + ",";
  return list.find(std::string(",") + phase + ",") != std::string::npos;
}

struct Measured {
  qm::LoadReport report;
  double cpu = 0;
};

Measured Drive(Child& c, qm::LoadOptions o) {
  Measured m;
  double cpu0 = 0;
  o.onMeasureStart = [&] { cpu0 = CpuSeconds(c.pid); };
  o.onMeasureEnd = [&] { m.cpu = CpuSeconds(c.pid) - cpu0; };
  m.report = qm::RunLoad(o);
  return m;
}

void Relay() {
  qm::LoadOptions o;
  o.port = 28110;
  o.rooms = 250;
  o.seconds = Quick() ? 2 : 5;
  Child server = SpawnServer(o.port);
  if (server.pid <= 0) {
    std::printf("relay: the server did not start\n");
    return;
  }
  Measured rs = Drive(server, o);
  Stop(server);
  o.port = 28111;
  o.raw = true;
  Child fwd = SpawnForwarder(o.port);
  if (fwd.pid <= 0) {
    std::printf("relay: the forwarder did not start\n");
    return;
  }
  Measured raw = Drive(fwd, o);
  Stop(fwd);
  const double perServer = rs.report.delivered ? rs.cpu / rs.report.delivered * 1e6 : 0;
  const double perRaw = raw.report.delivered ? raw.cpu / raw.report.delivered * 1e6 : 0;
  std::printf("relay: %d rooms x 4 players, 20+2 msgs/s each, %.0f s\n", o.rooms, o.seconds);
  std::printf("  room server  cpu %.3f s, %llu delivered (%.4f), %.3f us/msg, p99 %.3f ms\n", rs.cpu,
              static_cast<unsigned long long>(rs.report.delivered), rs.report.deliveryRatio, perServer,
              rs.report.latencyP99Ms);
  std::printf("  raw forward  cpu %.3f s, %llu delivered (%.4f), %.3f us/msg, p99 %.3f ms\n", raw.cpu,
              static_cast<unsigned long long>(raw.report.delivered), raw.report.deliveryRatio, perRaw,
              raw.report.latencyP99Ms);
  const double ratio = perRaw > 0 ? perServer / perRaw : 0;
  std::printf("  ratio %.2fx (goal <= 1.30x): %s\n", ratio, ratio <= 1.3 ? "met" : "MISSED");
  std::printf("BENCH name=relay_cpu_per_msg value=%.3f unit=us baseline=%.3f goal=<=1.3x\n", perServer, perRaw);
}

// The same rooms over ENet, then over WebSocket, against one server that
// has both open: what the web port costs the server per delivered message.
void WebSocketRelay() {
  qm::LoadOptions o;
  o.port = 28120;
  o.rooms = Quick() ? 25 : 100;
  o.seconds = Quick() ? 2 : 5;
  Child server = SpawnWebServer(o.port, 28121);
  if (server.pid <= 0) {
    std::printf("websocket: the server did not start\n");
    return;
  }
  Measured udp = Drive(server, o);
  o.port = 28121;
  o.webSocket = true;
  o.firstRoom = 10000;
  Measured ws = Drive(server, o);
  Stop(server);
  const double perUdp = udp.report.delivered ? udp.cpu / udp.report.delivered * 1e6 : 0;
  const double perWs = ws.report.delivered ? ws.cpu / ws.report.delivered * 1e6 : 0;
  std::printf("websocket: %d rooms x 4 players, 20+2 msgs/s each, %.0f s, one server with both ports\n", o.rooms,
              o.seconds);
  std::printf("  over ENet       cpu %.3f s, %llu delivered (%.4f), %.3f us/msg, p50 %.3f ms, p99 %.3f ms\n", udp.cpu,
              static_cast<unsigned long long>(udp.report.delivered), udp.report.deliveryRatio, perUdp,
              udp.report.latencyP50Ms, udp.report.latencyP99Ms);
  std::printf("  over WebSocket  cpu %.3f s, %llu delivered (%.4f), %.3f us/msg, p50 %.3f ms, p99 %.3f ms\n", ws.cpu,
              static_cast<unsigned long long>(ws.report.delivered), ws.report.deliveryRatio, perWs,
              ws.report.latencyP50Ms, ws.report.latencyP99Ms);
  if (!ws.report.firstError.empty()) std::printf("  first error over WebSocket: %s\n", ws.report.firstError.c_str());
  const double ratio = perUdp > 0 ? perWs / perUdp : 0;
  std::printf("  ratio %.2fx (goal <= 1.50x): %s\n", ratio, ratio <= 1.5 ? "met" : "MISSED");
  std::printf("BENCH name=websocket_cpu_per_msg value=%.3f unit=us baseline=%.3f goal=<=1.5x\n", perWs, perUdp);
}

qm::LoadOptions CapacityLoad() {
  qm::LoadOptions o;
  o.rooms = Quick() ? 200 : 1000;
  o.seconds = Quick() ? 2 : 8;
  // Four processes of two threads: one generator process's sockets and
  // threads then stay well below their limits, and not one of them is
  // what the figure measures.
  o.processes = 4;
  o.threads = 8;
  o.setupTimeout = 20;
  return o;
}

// One datagram per delivery with no send tick: what sending them alone
// costs a thread, in cores. Above 1 no one-thread relay of this load over
// the kernel's UDP can meet the goal, however cheap its own code.
void CapacityFloor() {
  const qm::LoadOptions o = CapacityLoad();
  const int deliveries = static_cast<int>(o.rooms * o.players * (o.rate + o.rpcRate) * (o.players - 1));
  // About a relayed state update's size: ENet's headers, the version byte, the message.
  constexpr int kDatagramBytes = 44;
  const qm::SendFloor f = qm::MeasureSendFloor(deliveries, kDatagramBytes, o.threads, Quick() ? 1 : 3);
  if (f.datagrams == 0) {
    std::printf("capacity floor: no loopback sockets\n");
    return;
  }
  const double cores = deliveries * f.sendUs / 1e6;
  std::printf("capacity floor: %d datagrams/s of %d bytes to %d sockets (reached %.0f/s): %.2f us CPU each,\n"
              "  %.2f cores for the sends alone, before receiving anything or any relay logic\n",
              deliveries, kDatagramBytes, o.threads, f.sentPerSec, f.sendUs, cores);
  std::printf("BENCH name=capacity_%d_rooms_send_floor value=%.2f unit=cores baseline=- goal=-\n", o.rooms, cores);
}

// The same load through the raw ENet forwarder: what ENet alone delivers
// on one thread, the baseline the room server's figures stand beside.
qm::LoadReport CapacityRaw() {
  qm::LoadOptions o = CapacityLoad();
  o.port = 28118;
  o.raw = true;
  Child fwd = SpawnForwarder(o.port);
  if (fwd.pid <= 0) return {};
  Measured m = Drive(fwd, o);
  Stop(fwd);
  std::printf("capacity baseline, raw ENet forwarder: delivered %.4f, p99 %.3f ms, cpu %.2f s\n", m.report.deliveryRatio,
              m.report.latencyP99Ms, m.cpu);
  return m.report;
}

void Capacity(double tick, const qm::LoadReport* raw) {
  qm::LoadOptions o = CapacityLoad();
  o.port = tick > 0 ? 28116 : 28112;
  Child server = SpawnServer(o.port, tick);
  if (server.pid <= 0) {
    std::printf("capacity: the server did not start\n");
    return;
  }
  Measured m = Drive(server, o);
  Stop(server);
  const qm::LoadReport& r = m.report;
  std::printf("capacity: %d rooms x 4 players (%d ready), 20+2 msgs/s each, %.0f s, send tick %.1f ms\n", o.rooms,
              r.ready, o.seconds, tick * 1000);
  std::printf("  %s\n", r.ToJson().c_str());
  if (!r.firstError.empty()) std::printf("  first error: %s\n", r.firstError.c_str());
  std::printf("  server cpu %.2f s over %.1f s (%.0f%% of one core)\n", m.cpu, r.seconds + 0.5,
              100 * m.cpu / (r.seconds + 0.5));
  const bool ok = r.ready == r.players && r.deliveryRatio >= 0.999 && r.latencyP99Ms <= 2.0;
  std::printf("  delivered %.4f (goal >= 0.999), p99 %.3f ms (goal <= 2 ms): %s\n", r.deliveryRatio, r.latencyP99Ms,
              ok ? "met" : "MISSED");
  const std::string name = "capacity_" + std::to_string(o.rooms) + (tick > 0 ? "_rooms_tick" : "_rooms");
  auto base = [raw](double v) { return raw ? std::to_string(v) : std::string("-"); };
  std::printf("BENCH name=%s_delivered value=%.3f unit=%% baseline=%s goal=>=99.9\n", name.c_str(),
              100 * r.deliveryRatio, base(raw ? 100 * raw->deliveryRatio : 0).c_str());
  std::printf("BENCH name=%s_p99 value=%.3f unit=ms baseline=%s goal=<=2\n", name.c_str(), r.latencyP99Ms,
              base(raw ? raw->latencyP99Ms : 0).c_str());
}

void Bandwidth(double tick) {
  qm::LoadOptions o;
  o.port = tick > 0 ? 28117 : 28113;
  o.rooms = 1;
  o.seconds = Quick() ? 2 : 5;
  Child server = SpawnServer(o.port, tick);
  if (server.pid <= 0) {
    std::printf("bandwidth: the server did not start\n");
    return;
  }
  Measured m = Drive(server, o);
  Stop(server);
  const qm::LoadReport& r = m.report;
  std::printf("bandwidth: one 4-player room, 20 state updates + 2 calls per player per second, send tick %.0f ms\n",
              tick * 1000);
  std::printf("  per player: up %.0f B/s, down %.0f B/s (ENet bytes with its headers)\n", r.bytesUpPerPlayer,
              r.bytesDownPerPlayer);
  std::printf("  per player: up %.0f B/s, down %.0f B/s (with IP and UDP headers too)\n", r.wireBytesUpPerPlayer,
              r.wireBytesDownPerPlayer);
  const char* suffix = tick > 0 ? "_tick" : "";
  std::printf("BENCH name=bytes_per_player_up%s value=%.0f unit=B/s baseline=- goal=<=800\n", suffix,
              r.wireBytesUpPerPlayer);
  std::printf("BENCH name=bytes_per_player_down%s value=%.0f unit=B/s baseline=- goal=<=2000\n", suffix,
              r.wireBytesDownPerPlayer);
  std::printf("BENCH name=bytes_per_player_down_enet%s value=%.0f unit=B/s baseline=- goal=<=2000\n", suffix,
              r.bytesDownPerPlayer);
  std::printf("  goal <= 800 B/s up, <= 2000 B/s down: %s at ENet level, %s with IP/UDP headers\n",
              r.bytesUpPerPlayer <= 800 && r.bytesDownPerPlayer <= 2000 ? "met" : "MISSED",
              r.wireBytesUpPerPlayer <= 800 && r.wireBytesDownPerPlayer <= 2000 ? "met" : "MISSED");
}

void Memory() {
  const std::uint16_t port = 28114;
  Child server = SpawnServer(port);
  if (server.pid <= 0) {
    std::printf("memory: the server did not start\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double before = RssKb(server.pid);
  qm::LoadOptions o;
  o.port = port;
  o.rooms = Quick() ? 250 : 1000;
  o.players = 2;  // idle peers in rooms: connected, no traffic
  o.rate = 0;
  o.rpcRate = 0;
  o.seconds = 1;
  double during = 0;
  o.onMeasureEnd = [&] { during = RssKb(server.pid); };
  qm::LoadReport r = qm::RunLoad(o);
  Stop(server);
  const int peers = r.ready;
  const double perPeer = peers ? (during - before) / peers : 0;
  std::printf("memory: %d idle peers in %d rooms: RSS %.0f KB -> %.0f KB, %.2f KB per peer (goal <= 8 KB): %s\n",
              peers, o.rooms, before, during, perPeer, perPeer <= 8 ? "met" : "MISSED");
  std::printf("BENCH name=server_rss_per_idle_peer value=%.2f unit=KB baseline=- goal=<=8\n", perPeer);
  std::printf("  (ENet allocates its 4095 peer slots when the server starts; they are in the first figure)\n");
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  // The send tick trades latency for fewer datagrams: a tick of 1 ms under
  // load, and one of 50 ms (the state rate) for the bandwidth.
  const double tick = std::getenv("QM_BENCH_TICK_MS") ? std::atof(std::getenv("QM_BENCH_TICK_MS")) / 1000 : 0.001;
  if (Wanted("relay")) Relay();
  if (Wanted("capacity")) {
    const qm::LoadReport raw = CapacityRaw();
    Capacity(0, &raw);
    Capacity(tick, nullptr);
  }
  if (Wanted("floor")) CapacityFloor();
  if (Wanted("bandwidth")) {
    Bandwidth(0);
    Bandwidth(0.05);
  }
  if (Wanted("memory")) Memory();
  if (Wanted("websocket")) WebSocketRelay();
  return 0;
}
