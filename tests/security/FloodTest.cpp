// Floods and garbage at a real server over loopback UDP. Attackers come
// from 127.0.0.2, players from 127.0.0.1. Each case floods for about two
// seconds while a real 4-player room forms and a bystander room keeps
// talking; then the server's heap growth and its counters are read.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <random>

#include "tests/security/ServerProcess.h"
#include "tests/security/WireClient.h"

namespace qm::test {
namespace {

constexpr double kFloodSeconds = 2.0;
constexpr double kRoomDeadline = 5.0;
constexpr std::uint64_t kMaxHeapGrowth = 50ull << 20;

struct Outcome {
  double roomSeconds = -1;  // how long the 4-player room took to form; -1: not in time
  std::uint64_t bystanderSent = 0, bystanderHeard = 0;
  bool bystanderDropped = false;
  std::uint64_t heapGrowth = 0;
  ServerReport after;
};

class Flood : public ::testing::Test {
 protected:
  Flood() : server(Limits()) {}
  static ServerLimits Limits() {
    ServerLimits l;
    l.helloTimeout = 1.0;
    l.maxPeersPerHost = 64;
    return l;
  }

  // Steps the flood while the bystanders talk and four players make a room.
  Outcome Run(const std::function<void()>& floodStep) {
    Outcome out;
    WireClient b1(server.Port()), b2(server.Port());
    EXPECT_TRUE(Until([&] { return b1.connected && b2.connected; }, {&b1, &b2}, 3));
    b1.Send({msg::Hello{"1.0", "By1"}, msg::CreateRoom{"QUIET", 4}});
    EXPECT_TRUE(Until([&] { return b1.Last<msg::Joined>() != nullptr; }, {&b1, &b2}, 3));
    b2.Send({msg::Hello{"1.0", "By2"}, msg::JoinRoom{"QUIET"}});
    EXPECT_TRUE(Until([&] { return b2.Last<msg::Joined>() != nullptr; }, {&b1, &b2}, 3));
    const std::uint64_t heap0 = server.Report().liveHeap;

    std::vector<std::unique_ptr<WireClient>> players;
    for (int i = 0; i < 4; ++i) players.push_back(std::make_unique<WireClient>(server.Port()));
    const double start = WallSeconds();
    bool hello = false, created = false, asked = false;
    // Bounded: the deadline, each turn waiting on the sockets at most 1 ms.
    for (int turn = 0; WallSeconds() - start < std::max(kFloodSeconds, kRoomDeadline); ++turn) {
      const double t = WallSeconds() - start;
      if (t < kFloodSeconds) floodStep();
      if (turn % 10 == 0) {
        b1.Send({msg::Rpc{1, RpcTarget::Others, 0, "Ping", {turn}}});
        out.bystanderSent++;
      }
      for (auto* c : {&b1, &b2}) c->Pump(0);
      out.bystanderHeard = Count<msg::RpcFrom>(b2);
      bool allConnected = true, allIn = true;
      for (auto& p : players) {
        p->Pump(1);
        allConnected = allConnected && p->connected;
        auto* j = p->Last<msg::Joined>();
        allIn = allIn && j && MembersNow(*p) == 4;
      }
      if (allConnected && !hello) {
        hello = true;
        for (int i = 0; i < 4; ++i) players[i]->Send({msg::Hello{"1.0", "P" + std::to_string(i)}});
        players[0]->Send({msg::CreateRoom{"REAL1", 4}});
      }
      if (hello && !created && players[0]->Last<msg::Joined>()) created = true;
      if (created && !asked) {
        asked = true;
        for (int i = 1; i < 4; ++i) players[i]->Send({msg::JoinRoom{"REAL1"}});
      }
      if (allIn && out.roomSeconds < 0) out.roomSeconds = t;
      if (out.roomSeconds >= 0 && t >= kFloodSeconds) break;
    }
    // The last pings' echoes.
    Until([&] { return Count<msg::RpcFrom>(b2) >= out.bystanderSent; }, {&b1, &b2}, 1);
    out.bystanderHeard = Count<msg::RpcFrom>(b2);
    out.bystanderDropped = b1.disconnected || b2.disconnected;
    out.after = server.Report();
    out.heapGrowth = out.after.liveHeap > heap0 ? out.after.liveHeap - heap0 : 0;
    return out;
  }

  static bool Until(const std::function<bool()>& done, std::vector<WireClient*> cs, double seconds) {
    const double until = WallSeconds() + seconds;
    while (WallSeconds() < until) {
      if (done()) return true;
      for (auto* c : cs) c->Pump(1);
    }
    return done();
  }
  using Crowd = std::vector<std::unique_ptr<WireClient>>;
  static std::vector<WireClient*> Pointers(const Crowd& crowd) {
    std::vector<WireClient*> out;
    for (auto& c : crowd) out.push_back(c.get());
    return out;
  }
  // Pumps the crowd until every one of it is connected; false after `seconds`.
  static bool AllConnect(const Crowd& crowd, double seconds) {
    return Until([&] {
      for (auto& c : crowd)
        if (!c->connected) return false;
      return true;
    }, Pointers(crowd), seconds);
  }
  template <class T>
  static std::uint64_t Count(const WireClient& c) {
    std::uint64_t n = 0;
    for (auto& m : c.inbox) n += std::holds_alternative<T>(m);
    return n;
  }
  static int MembersNow(const WireClient& c) {
    int n = 0;
    for (auto& m : c.inbox) {
      if (auto* j = std::get_if<msg::Joined>(&m)) n = static_cast<int>(j->members.size());
      if (std::holds_alternative<msg::MemberJoined>(m)) n++;
      if (std::holds_alternative<msg::MemberLeft>(m)) n--;
    }
    return n;
  }

  void ExpectServed(const Outcome& o) {
    EXPECT_TRUE(server.Alive());
    EXPECT_GE(o.roomSeconds, 0) << "the 4-player room did not form within " << kRoomDeadline << " s";
    EXPECT_LE(o.roomSeconds, kRoomDeadline);
    EXPECT_LT(o.heapGrowth, kMaxHeapGrowth) << "server heap grew by " << (o.heapGrowth >> 20) << " MB";
    EXPECT_FALSE(o.bystanderDropped);
    EXPECT_EQ(o.bystanderHeard, o.bystanderSent) << "the other room lost calls";
    std::printf("  room formed in %.3f s, server heap %+.1f MB, %zu peers left\n", o.roomSeconds,
                static_cast<double>(o.heapGrowth) / (1 << 20), o.after.peers);
  }

  ServerProcess server;
};

TEST_F(Flood, OversizedPacketsAreRefusedByTheTransport) {
  WireClient evil(server.Port(), "127.0.0.2");
  ASSERT_TRUE(Until([&] { return evil.connected; }, {&evil}, 3));
  evil.Send({msg::Hello{"1.0", "Big"}});
  const std::vector<std::uint8_t> big(kMaxPacketBytes + 4096, 7);
  Outcome o = Run([&] {
    for (int i = 0; i < 4; ++i) evil.SendBytes(big);
    evil.Pump(0);
  });
  ExpectServed(o);
}

TEST_F(Flood, FirstFragmentsOfHugePacketsFromAHundredPeersTakeNoMemory) {
  Crowd bombers;
  for (int i = 0; i < 100; ++i) bombers.push_back(std::make_unique<WireClient>(server.Port(), "127.0.0.2"));
  // The per-host cap admits 64 of them; the rest are refused by ENet.
  Until([&] {
    int up = 0;
    for (auto& b : bombers) up += b->connected;
    return up >= 64;
  }, Pointers(bombers), 3);
  const std::vector<std::uint8_t> huge(4u << 20, 9);  // 4 MB: ENet would reassemble up to 32 MB
  std::size_t next = 0;
  Outcome o = Run([&] {
    if (next >= bombers.size()) return;
    // One flush sends the first window of fragments; then the peer vanishes.
    WireClient& b = *bombers[next++];
    for (int k = 0; k < 4; ++k) b.SendBytes(huge);
    b.Flush();
    b.Vanish();
  });
  ExpectServed(o);
}

// Packets of the largest size the server takes: each first fragment makes
// it set room aside for the whole packet, which never completes while the
// sender stays connected and quiet.
TEST_F(Flood, FirstFragmentsOfLargestAllowedPacketsFromAHundredPeersAreBounded) {
  Crowd bombers;
  for (int i = 0; i < 100; ++i)
    bombers.push_back(std::make_unique<WireClient>(server.Port(), i % 2 ? "127.0.0.2" : "127.0.0.3"));
  ASSERT_TRUE(AllConnect(bombers, 5));
  // Said hello, so no handshake timeout takes them away.
  for (auto& b : bombers) {
    b->Send({msg::Hello{"1.0", "Frag"}});
    b->Flush();
  }
  std::size_t next = 0;
  Outcome o = Run([&] {
    if (next < bombers.size()) {
      WireClient& b = *bombers[next++];
      const std::uint16_t first = b.NextReliableSequence();
      for (std::uint16_t k = 0; k < 24; ++k) b.SendFirstFragment(static_cast<std::uint16_t>(first + k), kMaxPacketBytes);
    }
    for (auto& b : bombers) b->Pump(0);
  });
  ExpectServed(o);
  EXPECT_EQ(next, bombers.size());
}

TEST_F(Flood, ZeroLengthAndWrongChannelPacketsGetTheSenderCut) {
  WireClient evil(server.Port(), "127.0.0.2");
  ASSERT_TRUE(Until([&] { return evil.connected; }, {&evil}, 3));
  evil.Send({msg::Hello{"1.0", "Zero"}});
  PacketWriter w;
  w.Add(msg::Create{1, 1, "Player", {}, 0});
  const Bytes create = w.Take()[0];
  Outcome o = Run([&] {
    for (int i = 0; i < 50; ++i) {
      evil.SendBytes({}, Channel::Reliable);
      evil.SendBytes({}, Channel::Unreliable);
      evil.SendBytes(create, Channel::Unreliable);
    }
    // A command on a channel the connection never opened.
    evil.SendFirstFragment(evil.NextReliableSequence(), 64, 7);
    evil.Pump(0);
  });
  ExpectServed(o);
  EXPECT_GT(o.after.counters.throttled + o.after.counters.floodDisconnects, 0u);
  EXPECT_TRUE(evil.disconnected) << "the sender of empty packets was never cut";
}

TEST_F(Flood, AThousandConnectionsASecondCannotFillTheServer) {
  ENetAddress local{};
  enet_address_set_host_ip(&local, "127.0.0.2");
  ENetHost* evil = enet_host_create(&local, 1000, 2, 0, 0);
  ASSERT_NE(evil, nullptr);
  ENetAddress to{};
  enet_address_set_host_ip(&to, "127.0.0.1");
  to.port = server.Port();
  std::vector<ENetPeer*> open;
  const double start = WallSeconds();
  std::uint64_t attempts = 0;
  Outcome o = Run([&] {
    // Keep to 1,000 attempts a second; the oldest slot is reused when full.
    while (attempts < (WallSeconds() - start) * 1000) {
      if (open.size() >= 999) {
        enet_peer_reset(open.front());
        open.erase(open.begin());
      }
      if (ENetPeer* p = enet_host_connect(evil, &to, 2, 0)) open.push_back(p);
      attempts++;
    }
    ENetEvent ev;
    while (enet_host_service(evil, &ev, 0) > 0)
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
  });
  enet_host_destroy(evil);
  EXPECT_GE(attempts, 1500u);
  ExpectServed(o);
  // The flood's connections never said hello: capped per host, then closed.
  EXPECT_LE(o.after.peers, 64u + 6u);
  EXPECT_GT(o.after.counters.helloTimeouts, 0u);
}

TEST_F(Flood, RoomCodeGuessingIsThrottledAndFindsNothing) {
  Crowd guessers;
  for (int i = 0; i < 8; ++i) guessers.push_back(std::make_unique<WireClient>(server.Port(), "127.0.0.2"));
  ASSERT_TRUE(AllConnect(guessers, 3));
  for (auto& g : guessers) g->Send({msg::Hello{"1.0", "Guess"}});
  std::mt19937 rng(5);
  const char* letters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  Outcome o = Run([&] {
    for (auto& g : guessers) {
      std::string code;
      for (int i = 0; i < 5; ++i) code += letters[rng() % 32];
      g->Send({msg::JoinRoom{code}});
      g->Pump(0);
    }
  });
  ExpectServed(o);
  EXPECT_GT(o.after.counters.joinsThrottled, 0u);
  for (auto& g : guessers) EXPECT_EQ(g->Last<msg::Joined>(), nullptr);
}

TEST_F(Flood, RandomDatagramsAtThePortKeepItServing) {
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // And garbage inside a real connection, past ENet, at the decoder.
  WireClient inside(server.Port(), "127.0.0.2");
  ASSERT_TRUE(Until([&] { return inside.connected; }, {&inside}, 3));
  inside.Send({msg::Hello{"1.0", "Noise"}});
  std::mt19937 rng(11);
  std::uint64_t datagrams = 0;
  Outcome o = Run([&] {
    for (int i = 0; i < 100; ++i) {
      std::vector<std::uint8_t> junk(rng() % 1400);
      for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
      // Some look like ENet headers aimed at peer slots.
      if (junk.size() > 4 && i % 3 == 0) junk[0] = 0, junk[1] = static_cast<std::uint8_t>(i);
      sendto(sock, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      datagrams++;
    }
    std::vector<std::uint8_t> junk(1 + rng() % 200);
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
    junk[0] = kProtocolVersion;
    inside.SendBytes(junk);
    inside.Pump(0);
  });
  close(sock);
  // How many fit in the flood's time depends on the machine's load (over
  // 10,000 idle, 6,000 on two busy cores); a few thousand is still a flood.
  EXPECT_GT(datagrams, 2000u);
  ExpectServed(o);
}

}  // namespace
}  // namespace qm::test
