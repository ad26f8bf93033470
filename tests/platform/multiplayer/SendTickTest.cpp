// The server's send tick: what it relays between two ticks reaches each
// receiver as one datagram per channel, and nothing waits past its tick.
#include <algorithm>
#include <functional>

#include "tests/common/RawPeer.h"
#include "tests/platform/multiplayer/RoomFixture.h"

namespace qm::test {
namespace {

class SendTick : public RoomFixture {
 protected:
  static constexpr double kTick = 0.1;  // six frames
  SendTick() : RoomFixture({}, Limits()) {}
  static ServerLimits Limits() {
    ServerLimits l;
    l.flushInterval = kTick;
    return l;
  }
};

TEST_F(SendTick, EachReceiverGetsOneDatagramPerTickAndNothingWaitsLonger) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  Client& c = AddClient("Cid");
  Client& d = AddClient("Dee");
  MakeRoom();
  Step(12);
  const std::uint64_t before = d.net->Stats().packetsReceived;
  const int ticks = 5, framesPerTick = 6;
  int sent = 0;
  for (int f = 0; f < ticks * framesPerTick; ++f) {
    for (Client* s : {&a, &b, &c}) In(*s, [&] { s->ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, sent++); });
    Step(1);
  }
  Step(framesPerTick + 1);  // one tick more: the last calls are out
  EXPECT_EQ(d.ManagerRecorder()->Count("Ping"), sent);
  // Three senders, one call each per frame: unbatched that is one datagram
  // per call; batched one per tick (give or take the tick's edge).
  const std::uint64_t datagrams = d.net->Stats().packetsReceived - before;
  EXPECT_LE(datagrams, static_cast<std::uint64_t>(ticks + 3));
  EXPECT_GE(datagrams, static_cast<std::uint64_t>(ticks - 1));
}

// A member hears how many of its room actions the server took: with what it
// is sent anyway (at its place in the tick) at most every half second, and
// alone only after two, so a quiet link carries no datagrams of their own.
class HeardOnTheTick : public RoomFixture {
 protected:
  HeardOnTheTick() : RoomFixture({}, Limits()) {}
  static ServerLimits Limits() {
    ServerLimits l;
    l.flushInterval = kGameRelayTick;
    l.relaySpreadAbovePeers = 1;  // each of two peers at its own place
    return l;
  }
  std::unique_ptr<RawPeer> Member(const std::string& name, const Message& enter) {
    auto w = std::make_unique<RawPeer>(network);
    w->Send({msg::Hello{"1.0", name}, enter});
    EXPECT_TRUE(StepUntil([&] { return w->Actor() != 0; }, 60));
    return w;
  }
  // Steps `frames`; the Heard counts `p` got, each with whether something
  // else reached it in the same frame (the same datagram over ENet, which
  // carries both channels' packets of a flush together).
  std::vector<std::pair<std::uint32_t, bool>> StepAndListen(RawPeer& p, int frames, const std::function<void(int)>& each) {
    std::vector<std::pair<std::uint32_t, bool>> heard;
    for (int f = 0; f < frames; ++f) {
      each(f);
      p.Inbox();
      const std::size_t from = p.raw.size();
      Step();
      p.Inbox();
      std::vector<Message> in;
      for (std::size_t i = from; i < p.raw.size(); ++i) DecodePacket(p.raw[i], in);
      for (const Message& m : in)
        if (auto* h = std::get_if<msg::Heard>(&m)) heard.emplace_back(h->count, in.size() > 1);
    }
    return heard;
  }
};

TEST_F(HeardOnTheTick, RidesWithWhatAMemberIsSentAtMostEveryHalfSecondAndComesAloneAfterTwo) {
  auto p = Member("Pat", msg::CreateRoom{"ABCDE", 4, 60});
  auto q = Member("Quin", msg::JoinRoom{"ABCDE"});
  const std::int32_t view = q->Actor() * kViewIdsPerActor + 1;
  q->Send({msg::Create{view, 1, kThing, {}, 0}});
  Step(3);
  const Bytes moved = StateSync::Encode(StateSample{Vec3{1, 1, 0}, {}, 1, 0}, 1);
  auto call = [&] { p->Send({msg::Rpc{0, RpcTarget::Others, 0, "Ping", {1}}}); };

  // Busy: Pat calls ten times a second and Quin's state reaches it 20 times.
  const auto busy = StepAndListen(*p, 120, [&](int f) {
    if (f % 6 == 0) call();
    if (f % 3 == 0) q->Send({msg::State{view, moved}}, Channel::Unreliable);
  });
  EXPECT_GE(busy.size(), 3u);
  EXPECT_LE(busy.size(), 5u);
  for (const auto& [count, withOthers] : busy) EXPECT_TRUE(withOthers) << count;
  ASSERT_FALSE(busy.empty());
  EXPECT_GE(busy.back().first, 15u);  // all but the calls of the last half second

  // Quiet: nothing more is sent to Pat; its last calls are told alone, once.
  Step(60);  // what Quin sent is out
  call();
  EXPECT_TRUE(StepAndListen(*p, 30, [](int) {}).empty()) << "told alone within half a second";
  const auto quiet = StepAndListen(*p, 3 * 60, [](int) {});
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_FALSE(quiet[0].second);
  EXPECT_EQ(quiet[0].first, 21u);  // its 21 calls
}

}  // namespace
}  // namespace qm::test

namespace qm::test {
namespace {

TEST(RelayDue, EachPeerHasItsOwnPlaceInTheTickOnTheClock) {
  struct Case {
    const char* name;
    PeerId peer;
    double tick, t, due;
  };
  const Case cases[] = {
      {"no tick: at once", 7, 0, 12.3456, 12.3456},
      {"a place on the clock's tick grid", 0, 0.05, 100.0, 100.0},
      {"the peer's place ahead in this tick", 3, 0.05, 100.0, 100.027},
      {"the next id's, far from it", 4, 0.05, 100.0, 100.036},
      {"exactly at the place", 3, 0.05, 100.027, 100.027},
      {"just past it: the next tick's", 3, 0.05, 100.0271, 100.077},
      {"ids a tick's places apart share one", 53, 0.05, 100.0, 100.027},
      {"a one-place tick", 9, 0.001, 7.0004, 7.001},
      {"a web peer's id (transport index in the high bits)", (PeerId{1} << 24) | 5, 0.05, 1.0, 1.039},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(RelayDue(c.peer, c.tick, c.t), c.due, 1e-9);
  }
  // Any run of a tick's worth of ids fills every place once.
  std::vector<double> places;
  for (PeerId peer = 100; peer < 150; ++peer) places.push_back(RelayDue(peer, 0.05, 100.0));
  std::sort(places.begin(), places.end());
  for (std::size_t i = 0; i < places.size(); ++i) EXPECT_NEAR(places[i], 100.0 + 0.001 * static_cast<double>(i), 1e-9);
  // Whatever the time, the place is within one tick and never before it.
  for (PeerId peer : {0u, 1u, 17u, 49u, 4094u})
    for (double t = 5.0; t < 5.2; t += 0.00037) {
      const double due = RelayDue(peer, 0.05, t);
      EXPECT_GE(due, t - 1e-9);
      EXPECT_LT(due, t + 0.05);
      EXPECT_NEAR(RelayDue(peer, 0.05, due + 1e-7), due + 0.05, 1e-9) << "one place per tick";
    }
}

// The server core on a memory network with bare clients, stepped every
// half millisecond: one relayed call reaches each receiver at its own place.
TEST(RelayPlaces, ATicksSendsLeaveSpreadOverItEachAtItsReceiversPlace) {
  constexpr double kTick = 0.05, kStep = 0.0005;
  MemoryNetwork network;
  auto listener = network.Listen();
  ServerLimits limits;
  limits.flushInterval = kTick;
  limits.relaySpreadAbovePeers = 0;  // a handful of peers stands for thousands
  RoomServerCore core(*listener, limits);
  double now = 10.0;
  auto step = [&] {
    now += kStep;
    network.SetTime(now);
    core.Step(now);
  };
  struct Bare {
    std::unique_ptr<MemoryTransport> link;
    std::vector<Message> got;
    double callAt = -1;
  };
  std::vector<Bare> clients(6);
  auto send = [](Bare& c, std::initializer_list<Message> ms) {
    PacketWriter w;
    for (auto& m : ms) w.Add(m);
    for (auto& p : w.Take()) c.link->Send(kServerPeer, Channel::Reliable, p);
  };
  auto pump = [&] {
    for (Bare& c : clients) {
      if (!c.link) continue;
      std::vector<TransportEvent> evs;
      c.link->Poll(evs);
      for (auto& e : evs) {
        if (e.kind != TransportEvent::Kind::Received) continue;
        std::vector<Message> ms;
        ASSERT_EQ(DecodePacket(e.data, ms), PacketError::None);
        for (auto& m : ms) {
          if (std::holds_alternative<msg::RpcFrom>(m) && c.callAt < 0) c.callAt = now;
          c.got.push_back(std::move(m));
        }
      }
    }
  };
  auto joined = [](const Bare& c) {
    for (auto& m : c.got)
      if (std::holds_alternative<msg::Joined>(m)) return true;
    return false;
  };
  for (std::size_t i = 0; i < clients.size(); ++i) {
    clients[i].link = network.Connect();
    const std::string name = "P" + std::to_string(i);
    if (i == 0) send(clients[i], {msg::Hello{"1.0", name}, msg::CreateRoom{"Spread", 8}});
    else send(clients[i], {msg::Hello{"1.0", name}});
    for (int k = 0; k < 400 && !(i == 0 ? joined(clients[0]) : !clients[i].got.empty()); ++k) {
      step();
      pump();
    }
    if (i > 0) send(clients[i], {msg::JoinRoom{"Spread"}});
    for (int k = 0; k < 400 && !joined(clients[i]); ++k) {
      step();
      pump();
    }
    ASSERT_TRUE(joined(clients[i])) << name;
  }
  for (int k = 0; k < 400; ++k) {  // everyone has heard of everyone
    step();
    pump();
  }
  const double sentAt = now;
  send(clients[0], {msg::Rpc{1, RpcTarget::Others, 0, "Ping", {std::int32_t{1}}}});
  for (int k = 0; k < static_cast<int>(2 * kTick / kStep); ++k) {
    step();
    pump();
  }
  std::vector<double> arrivals;
  for (std::size_t i = 1; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    const Bare& c = clients[i];
    ASSERT_GE(c.callAt, 0) << "the call never came";
    const double due = RelayDue(c.link->Endpoint(), kTick, sentAt + kStep);
    EXPECT_GE(c.callAt, due - 1e-9) << "left before its receiver's place";
    EXPECT_LE(c.callAt, due + kStep + 1e-9) << "left later than the step at its place";
    arrivals.push_back(c.callAt);
  }
  std::sort(arrivals.begin(), arrivals.end());
  EXPECT_EQ(std::unique(arrivals.begin(), arrivals.end()), arrivals.end()) << "receivers with their own places got it at once";
}

}  // namespace
}  // namespace qm::test
