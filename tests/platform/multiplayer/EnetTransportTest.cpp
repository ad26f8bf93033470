// EnetTransport over real loopback sockets: what a busy server's Poll
// takes. The server's capacity rests on one Poll taking everything waiting
// (many of ENet's socket reads) before the caller flushes once.
#include <gtest/gtest.h>

#include "platform/multiplayer/EnetTransport.h"

namespace qm::test {
namespace {

struct Pair {
  std::unique_ptr<EnetTransport> server, client;
  std::vector<TransportEvent> serverEvents, clientEvents;

  bool Connect() {
    server = EnetTransport::Listen("127.0.0.1", 0, 8);
    if (!server) return false;
    client = EnetTransport::Connect("127.0.0.1", server->Port());
    if (!client) return false;
    bool up = false, accepted = false;
    for (int i = 0; i < 500 && !(up && accepted); ++i) {
      client->Poll(clientEvents, 2);
      server->Poll(serverEvents, 2);
      for (auto& e : clientEvents) up |= e.kind == TransportEvent::Kind::Connected;
      for (auto& e : serverEvents) accepted |= e.kind == TransportEvent::Kind::Connected;
      clientEvents.clear();
      serverEvents.clear();
    }
    return up && accepted;
  }
};

std::vector<std::uint8_t> Numbered(int i) { return {static_cast<std::uint8_t>(i & 0xff), static_cast<std::uint8_t>(i >> 8), 7, 7}; }

// Paced (a server on a relay tick) a Poll stops reading once a read of
// ENet's comes back short of its batch, but a backlog of full batches is
// still taken whole.
TEST(EnetTransport, OnePollTakesEveryWaitingDatagramInOrder) {
  for (bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced" : "not paced");
    Pair p;
    ASSERT_TRUE(p.Connect());
    p.server->SetPaced(paced);
    // One datagram each: more than ENet reads from the socket at a time
    // (256), and few enough for a socket buffer of the kernel's default size.
    constexpr int kDatagrams = 400;
    for (int i = 0; i < kDatagrams; ++i) {
      p.client->Send(kServerPeer, Channel::Reliable, Numbered(i));
      p.client->Flush();
    }
    std::vector<TransportEvent> got;
    for (int i = 0; i < 200 && got.empty(); ++i) p.server->Poll(got, 5);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kDatagrams)) << "the first Poll with anything should take it all";
    for (int i = 0; i < kDatagrams; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[static_cast<std::size_t>(i)].kind, TransportEvent::Kind::Received);
      EXPECT_EQ(got[static_cast<std::size_t>(i)].data, Numbered(i));
    }
  }
}

}  // namespace
}  // namespace qm::test
