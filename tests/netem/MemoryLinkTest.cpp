// The simulated links themselves: what a bad network does to reliable and
// unreliable datagrams, and what a cut does, in virtual time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/multiplayer/MemoryNetwork.h"

namespace qm {
namespace {

// Time moves in steps of this size, so events are seen to the nearest 10 ms and timing checks need
// at least that much slack.
constexpr double kStep = 0.01;

// Packs the low 24 bits, lowest byte first: 400 becomes 0x90, 0x01, 0x00.
std::vector<std::uint8_t> Numbered(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16)};
}
// A datagram of another size reads as 0xffffffff, which three bytes cannot produce, so damage
// shows up in the comparisons.
std::uint32_t NumberOf(const std::vector<std::uint8_t>& d) {
  return d.size() == 3 ? d[0] | (d[1] << 8) | (d[2] << 16) : 0xffffffff;
}

// One server and one client on host "phone", both polled every step.
struct Link {
  // The first half second and its events, such as Connected, are discarded here, so tests count
  // only what happens after construction.
  explicit Link(MemoryNetworkOptions o) : net(o), server(net.Listen()), client(net.Connect("phone")) {
    Run(0.5);
    atServer.clear();
    atClient.clear();
  }

  // Rounds up to whole steps: Run(kStep / 2) still advances a full 10 ms. Both ends are drained
  // after each step, so a test can read the two lists as soon as this returns.
  void Run(double seconds) {
    for (double end = net.Time() + seconds; net.Time() < end;) {
      net.Advance(kStep);
      Take(*server, atServer);
      Take(*client, atClient);
    }
  }
  // Polls into a fresh vector and appends, so earlier events stay in the list whatever Poll does
  // with its argument.
  static void Take(MemoryTransport& t, std::vector<TransportEvent>& into) {
    std::vector<TransportEvent> got;
    t.Poll(got);
    for (auto& e : got) into.push_back(std::move(e));
  }
  static int Count(const std::vector<TransportEvent>& evs, TransportEvent::Kind kind) {
    int n = 0;
    for (auto& e : evs) n += e.kind == kind;
    return n;
  }
  // Keeps arrival order and repeats, so comparing with an expected list catches loss, duplicates
  // and reordering together.
  static std::vector<std::uint32_t> Numbers(const std::vector<TransportEvent>& evs, Channel ch) {
    std::vector<std::uint32_t> out;
    for (auto& e : evs)
      if (e.kind == TransportEvent::Kind::Received && e.channel == ch) out.push_back(NumberOf(e.data));
    return out;
  }

  // Declared before the transports because members are built in this order and destroyed in
  // reverse: the network must exist for Listen and Connect, and it outlives both ends.
  MemoryNetwork net;
  std::unique_ptr<MemoryTransport> server, client;
  std::vector<TransportEvent> atServer, atClient;
};

TEST(MemoryLink, ReliableDatagramsArriveOnceAndInOrderWhateverTheProfile) {
  struct Case {
    const char* name;
    MemoryNetworkOptions o;
  };
  const Case cases[] = {
      {"clean", {}},
      {"1% loss, 25 ms, 1% reorder", {.delay = 0.025, .loss = 0.01, .seed = 3, .reorder = 0.01}},
      {"10% loss, 100+-20 ms", {.delay = 0.08, .jitter = 0.04, .loss = 0.10, .seed = 4}},
      {"30% loss, jitter, 20% reorder", {.delay = 0.05, .jitter = 0.05, .loss = 0.3, .seed = 5, .reorder = 0.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link(c.o);
    // Sending one datagram each way per step keeps several in flight: with a delay of 80 ms, about
    // eight are under way at once, so a retry can be overtaken.
    for (std::uint32_t i = 1; i <= 400; ++i) {
      link.client->Send(kServerPeer, Channel::Reliable, Numbered(i));
      link.server->Send(link.client->Endpoint(), Channel::Reliable, Numbered(i));
      link.Run(kStep);
    }
    // Leaves time for the last retransmissions to land.
    link.Run(60);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 1; i <= 400; ++i) expected.push_back(i);
    EXPECT_EQ(Link::Numbers(link.atServer, Channel::Reliable), expected);
    EXPECT_EQ(Link::Numbers(link.atClient, Channel::Reliable), expected);
    EXPECT_EQ(Link::Count(link.atClient, TransportEvent::Kind::Disconnected), 0);
    // Shows that tries really were lost; otherwise a link that dropped nothing would pass too.
    if (c.o.loss > 0) {
      EXPECT_GT(link.net.Stats().reliableLost, 0u);
    }
  }
}

// A lost try costs a retransmission timeout, and the ones behind it wait.
TEST(MemoryLink, LossOnTheReliableChannelDelaysInsteadOfDropping) {
  Link link({.delay = 0.05, .loss = 0.5, .seed = 11});
  double worst = 0;
  for (std::uint32_t i = 1; i <= 100; ++i) {
    link.client->Send(kServerPeer, Channel::Reliable, Numbered(i));
    const double sent = link.net.Time();
    // The next datagram is sent only after this one arrives, so the time measured covers its own
    // tries and no queue ahead of it.
    const std::size_t before = link.atServer.size();
    while (link.atServer.size() == before) link.Run(kStep);
    // The slowest delivery must exceed 0.05 + 0.15 + 0.3 = 0.5 s, ten times the one-way trip.
    worst = std::max(worst, link.net.Time() - sent);
  }
  EXPECT_EQ(link.Numbers(link.atServer, Channel::Reliable).size(), 100u);
  // A one-way trip is 50 ms; at 50% loss some datagram was sent three times or more.
  EXPECT_GT(worst, 0.05 + 0.15 + 0.3);
}

TEST(MemoryLink, UnreliableDatagramsAreLostReorderedAndNeverDeliveredOutOfSequence) {
  Link link({.delay = 0.02, .jitter = 0.004, .loss = 0.2, .seed = 7, .reorder = 0.1});
  for (std::uint32_t i = 1; i <= 1000; ++i) {
    link.client->Send(kServerPeer, Channel::Unreliable, Numbered(i));
    link.Run(kStep / 2);
  }
  link.Run(1);
  std::vector<std::uint32_t> got = link.Numbers(link.atServer, Channel::Unreliable);
  // Loss alone would leave about 800 of 1000; datagrams that arrive behind a newer one are
  // discarded too, which brings the count lower.
  EXPECT_LT(got.size(), 800u);
  EXPECT_GT(got.size(), 500u);
  // Strictly rising numbers rule out duplicates as well as late arrivals.
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "at " << i;
  // Without these two counts, the rising order could come from a link that never reordered
  // anything.
  EXPECT_GT(link.net.Stats().reordered, 0u);
  EXPECT_GT(link.net.Stats().staleDropped, 0u);
}

TEST(MemoryLink, AShortCutHoldsReliableDatagramsAndLosesUnreliableOnes) {
  Link link({.delay = 0.02, .seed = 2, .linkTimeout = 5});
  link.net.Cut("phone", true);
  // Thirty rounds of 0.1 s make a 3 s cut, inside the 5 s timeout.
  for (std::uint32_t i = 1; i <= 30; ++i) {
    link.client->Send(kServerPeer, Channel::Reliable, Numbered(i));
    link.client->Send(kServerPeer, Channel::Unreliable, Numbered(i));
    link.server->Send(link.client->Endpoint(), Channel::Reliable, Numbered(i));
    link.Run(0.1);
  }
  EXPECT_TRUE(link.atServer.empty());
  EXPECT_TRUE(link.atClient.empty());
  link.net.Cut("phone", false);
  // Sent after the cut ends, yet it must arrive behind the 30 still held.
  link.client->Send(kServerPeer, Channel::Reliable, Numbered(31));
  link.Run(1);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 1; i <= 31; ++i) expected.push_back(i);
  EXPECT_EQ(link.Numbers(link.atServer, Channel::Reliable), expected);
  // The server sent no number 31, so the client's list ends at 30.
  expected.pop_back();
  EXPECT_EQ(link.Numbers(link.atClient, Channel::Reliable), expected);
  EXPECT_TRUE(link.Numbers(link.atServer, Channel::Unreliable).empty());
  EXPECT_EQ(Link::Count(link.atServer, TransportEvent::Kind::Disconnected), 0);
  EXPECT_EQ(Link::Count(link.atClient, TransportEvent::Kind::Disconnected), 0);
}

TEST(MemoryLink, ACutLongerThanTheTimeoutIsGivenUpByBothEndsAndNewLinksWaitForTheCutToEnd) {
  Link link({.delay = 0.02, .seed = 2, .linkTimeout = 5});
  link.net.Cut("phone", true);
  link.client->Send(kServerPeer, Channel::Reliable, Numbered(1));
  // 4.9 s and then 5.1 s bracket the 5 s timeout, so giving up early fails as well as giving up
  // late.
  link.Run(4.9);
  EXPECT_EQ(Link::Count(link.atClient, TransportEvent::Kind::Disconnected), 0);
  link.Run(0.2);
  EXPECT_EQ(Link::Count(link.atClient, TransportEvent::Kind::Disconnected), 1);
  EXPECT_EQ(Link::Count(link.atServer, TransportEvent::Kind::Disconnected), 1);
  EXPECT_TRUE(link.Numbers(link.atServer, Channel::Reliable).empty()) << "a datagram outlived its link";

  // A fresh connection from the cut host fails after the timeout.
  link.atClient.clear();
  // The cut goes by host name, so a new transport from "phone" is cut off as well.
  link.client = link.net.Connect("phone");
  link.Run(5.1);
  EXPECT_EQ(Link::Count(link.atClient, TransportEvent::Kind::Connected), 0);
  EXPECT_EQ(Link::Count(link.atClient, TransportEvent::Kind::Disconnected), 1);

  // Another host is not affected; once the cut ends the phone gets through.
  auto other = link.net.Connect("laptop");
  link.net.Cut("phone", false);
  link.atClient.clear();
  link.client = link.net.Connect("phone");
  std::vector<TransportEvent> atOther;
  // Run polls only the link's own two ends, so the laptop is drained by hand. Twenty steps give
  // 0.2 s, ten times the one-way delay.
  for (int i = 0; i < 20; ++i) {
    link.Run(kStep);
    Link::Take(*other, atOther);
  }
  EXPECT_EQ(Link::Count(atOther, TransportEvent::Kind::Connected), 1);
  EXPECT_EQ(Link::Count(link.atClient, TransportEvent::Kind::Connected), 1);
}

// ENet gives up on a peer when one datagram goes unanswered too long.
TEST(MemoryLink, ALinkThatLosesOneDatagramTooOftenTimesOut) {
  // No cut here: losing all tries must end the link just the same.
  Link link({.delay = 0.02, .loss = 1.0, .seed = 2, .linkTimeout = 5});
  link.client->Send(kServerPeer, Channel::Reliable, Numbered(1));
  link.Run(5.1);
  EXPECT_EQ(Link::Count(link.atClient, TransportEvent::Kind::Disconnected), 1);
  EXPECT_EQ(Link::Count(link.atServer, TransportEvent::Kind::Disconnected), 1);
  // Both ends report the disconnect, but the link counts once.
  EXPECT_EQ(link.net.Stats().linksTimedOut, 1u);
}

}  // namespace
}  // namespace qm
