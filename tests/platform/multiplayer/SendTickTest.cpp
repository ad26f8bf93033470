// The server's send tick: what it relays between two ticks reaches each
// receiver as one datagram per channel, and nothing waits past its tick.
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

}  // namespace
}  // namespace qm::test
