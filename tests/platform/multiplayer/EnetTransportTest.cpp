// EnetTransport over real loopback sockets: what a busy server's Poll
// takes. The server's capacity rests on one Poll taking everything waiting
// (many of ENet's socket reads) before the caller flushes once.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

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

// Bandwidth-limit commands in one datagram a client host received.
int BandwidthCommandsIn(const ENetHost* host) {
  const enet_uint8* d = host->receivedData;
  const std::size_t n = host->receivedDataLength;
  if (n < 2) return 0;
  const enet_uint16 peerId = static_cast<enet_uint16>((d[0] << 8) | d[1]);
  std::size_t at = (peerId & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
  int found = 0;
  while (at + sizeof(ENetProtocolCommandHeader) <= n) {
    ENetProtocol c;
    std::memcpy(&c, d + at, std::min(sizeof c, n - at));
    const enet_uint8 kind = c.header.command & ENET_PROTOCOL_COMMAND_MASK;
    const std::size_t size = enet_protocol_command_size(c.header.command);
    if (size == 0) break;
    std::size_t data = 0;
    if (kind == ENET_PROTOCOL_COMMAND_SEND_RELIABLE) data = ENET_NET_TO_HOST_16(c.sendReliable.dataLength);
    if (kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE) data = ENET_NET_TO_HOST_16(c.sendUnreliable.dataLength);
    if (kind == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED) data = ENET_NET_TO_HOST_16(c.sendUnsequenced.dataLength);
    if (kind == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT || kind == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT)
      data = ENET_NET_TO_HOST_16(c.sendFragment.dataLength);
    found += kind == ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT;
    at += size + data;
  }
  return found;
}

int gBandwidthCommands = 0;
int ENET_CALLBACK CountBandwidthCommands(ENetHost* host, ENetEvent*) {
  gBandwidthCommands += BandwidthCommandsIn(host);
  return 0;
}

// ENet retells every connected peer the host's bandwidth limits within a
// second of each new connection: on a server of thousands, a reliable
// command to each of them at once. Ours has no limits and tells none.
TEST(EnetTransport, ANewConnectionSendsTheOthersNothing) {
  auto server = EnetTransport::Listen("127.0.0.1", 0, 16);
  ASSERT_TRUE(server);
  ENetAddress addr{};
  enet_address_set_host_ip(&addr, "127.0.0.1");
  addr.port = server->Port();
  gBandwidthCommands = 0;
  std::vector<ENetHost*> clients;
  std::vector<TransportEvent> events;
  int connected = 0;
  // One client joins every 250 ms, the earlier ones connected and
  // listening, and all listen a second past the last one's arrival: past
  // ENet's 1 s throttle interval, at which the retelling would go out.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(3000)) {
    if (clients.size() < 8 && Clock::now() - start >= clients.size() * std::chrono::milliseconds(250)) {
      ENetHost* c = enet_host_create(nullptr, 1, 2, 0, 0);
      ASSERT_TRUE(c);
      c->intercept = CountBandwidthCommands;
      ASSERT_TRUE(enet_host_connect(c, &addr, 2, 0));
      clients.push_back(c);
    }
    server->Poll(events, 5);
    for (auto& e : events) connected += e.kind == TransportEvent::Kind::Connected;
    events.clear();
    for (ENetHost* c : clients) {
      ENetEvent ev;
      while (enet_host_service(c, &ev, 0) > 0)
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
    }
    server->Flush();
  }
  for (ENetHost* c : clients) enet_host_destroy(c);
  EXPECT_EQ(connected, 8);
  EXPECT_EQ(gBandwidthCommands, 0);
}

}  // namespace
}  // namespace qm::test
