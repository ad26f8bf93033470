// The real quillmarch-server with a metrics port: a client makes a room
// over UDP, a guest's link drops and it takes its seat back, and a scrape
// reads it all back in valid Prometheus text.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/multiplayer/EnetTransport.h"
#include "platform/multiplayer/Protocol.h"
#include "tests/platform/ops/HttpGet.h"
#include "tests/platform/ops/PromParse.h"

namespace qm::ops {
namespace {

std::uint16_t FreePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

struct ServerProcess {
  pid_t pid = -1;
  ~ServerProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  int Stop() {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST(ServerScrape, ARoomMadeOverUdpShowsInValidMetrics) {
  const std::uint16_t udp = FreePort(SOCK_DGRAM), metrics = FreePort(SOCK_STREAM);
  ServerProcess server;
  server.pid = fork();
  ASSERT_GE(server.pid, 0);
  if (server.pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string port = std::to_string(udp), mport = std::to_string(metrics);
    // One shard: its figures are the server's own, with no directory.
    execl(QM_SERVER_BIN, QM_SERVER_BIN, "--port", port.c_str(), "--web-port", "0", "--metrics-port", mport.c_str(),
          "--shards", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Bounded waits on the server's own progress, never a fixed sleep.
  auto until = [](auto done) {
    for (int i = 0; i < 300; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(until([&] { return test::StatusOf(test::Get(metrics, "/healthz")) == 200; }));

  std::vector<TransportEvent> events;
  auto send = [](Transport& link, const Message& m) {
    PacketWriter w;
    w.Add(m);
    for (auto& p : w.Take()) link.Send(kServerPeer, Channel::Reliable, p);
    link.Flush();
  };
  // Dials, says hello, sends `first` once welcomed, and waits for a
  // message `done` accepts.
  auto dial = [&](const std::string& name, const Message& first, auto done) {
    auto link = EnetTransport::Connect("127.0.0.1", udp);
    if (!link) return link;
    bool got = false;
    const bool ok = until([&] {
      events.clear();
      link->Poll(events, 10);
      for (auto& ev : events) {
        if (ev.kind == TransportEvent::Kind::Connected) send(*link, msg::Hello{"1.0", name});
        if (ev.kind != TransportEvent::Kind::Received) continue;
        std::vector<Message> ms;
        if (DecodePacket(ev.data, ms) != PacketError::None) continue;
        for (auto& m : ms) {
          if (std::holds_alternative<msg::Welcome>(m)) send(*link, first);
          got = got || done(m);
        }
      }
      return got;
    });
    if (!ok) link.reset();
    return link;
  };
  auto link = dial("Scraper", msg::CreateRoom{"SCRAP", 4}, [](const Message& m) { return std::holds_alternative<msg::Joined>(m); });
  ASSERT_TRUE(link);
  send(*link, msg::JoinRoom{"NOPE1"});

  // A guest's link drops without a leave: its seat is kept. A resume with
  // a wrong token is refused; the right one takes the seat back.
  msg::Joined guestSeat;
  auto guest = dial("Guest", msg::JoinRoom{"SCRAP"}, [&](const Message& m) {
    const auto* j = std::get_if<msg::Joined>(&m);
    if (j) guestSeat = *j;
    return j != nullptr;
  });
  ASSERT_TRUE(guest);
  ASSERT_FALSE(guestSeat.seatToken.empty());
  guest.reset();
  std::string wrong = guestSeat.seatToken;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const std::int32_t seat = guestSeat.localActor;
  ASSERT_TRUE(dial("Guest", msg::Resume{"SCRAP", seat, wrong, 0, false},
                   [](const Message& m) { return std::holds_alternative<msg::ResumeFailed>(m); }));
  auto back = dial("Guest", msg::Resume{"SCRAP", seat, guestSeat.seatToken, 0, false},
                   [](const Message& m) { return std::holds_alternative<msg::Resumed>(m); });
  ASSERT_TRUE(back);

  test::PromParsed p;
  ASSERT_TRUE(until([&] {
    link->Poll(events, 0);
    back->Poll(events, 0);
    p = test::ParseProm(test::BodyOf(test::Get(metrics, "/metrics")));
    return p.error.empty() && p.Value("quillmarch_rooms") == 1.0 && p.Value("quillmarch_peers") == 2.0 &&
           p.Value("quillmarch_refused_total", {{"reason", "join: no such room"}}) == 1.0;
  })) << p.error;
  EXPECT_EQ(p.Value("quillmarch_members"), 2.0);
  EXPECT_EQ(p.Value("quillmarch_peers"), 2.0);
  const struct {
    const char* name;
    std::map<std::string, std::string> labels;
    double value;
  } seats[] = {
      {"quillmarch_seats_total", {{"event", "kept"}}, 1},
      {"quillmarch_seats_total", {{"event", "resumed"}}, 1},
      {"quillmarch_seats_total", {{"event", "expired"}}, 0},
      {"quillmarch_seats_total", {{"event", "overflowed"}}, 0},
      {"quillmarch_refused_total", {{"reason", "resume"}}, 1},
      {"quillmarch_refused_total", {{"reason", "resumes throttled"}}, 0},
  };
  for (const auto& s : seats) EXPECT_EQ(p.Value(s.name, s.labels), s.value) << s.name << " " << s.labels.begin()->second;
  EXPECT_EQ(p.Value("quillmarch_shards"), 1.0);
  EXPECT_GE(p.Value("quillmarch_messages_in_total").value_or(0), 3.0);
  EXPECT_GE(p.Value("quillmarch_bytes_out_total").value_or(0), 1.0);
  EXPECT_EQ(p.types.at("quillmarch_relay_latency_seconds"), "histogram");
  // Buckets never fall, and +Inf is the count.
  double last = 0;
  for (auto& s : p.samples) {
    if (s.name != "quillmarch_relay_latency_seconds_bucket") continue;
    EXPECT_GE(s.value, last) << s.labels.at("le");
    last = s.value;
  }
  EXPECT_EQ(p.Value("quillmarch_relay_latency_seconds_bucket", {{"le", "+Inf"}}), p.Value("quillmarch_relay_latency_seconds_count"));
  EXPECT_GE(last, 1.0);
  // Alone, the server says nothing of a directory.
  EXPECT_FALSE(p.Value("quillmarch_redis_up").has_value());
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace qm::ops
