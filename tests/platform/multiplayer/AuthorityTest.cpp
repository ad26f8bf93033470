// What the server refuses: acting for views a peer does not control, ids
// outside its own, oversized and malformed packets, floods, join guessing.
#include "tests/common/RawPeer.h"
#include "tests/platform/multiplayer/RoomFixture.h"

namespace qm::test {
namespace {

class Authority : public RoomFixture {
 protected:
  Authority() : RoomFixture({}, Limits()) {}
  static ServerLimits Limits() {
    ServerLimits l;
    l.maxMessagesPerSecond = 100;
    l.maxBufferedPerSender = 4;
    return l;
  }
  // A raw peer in room ABCDE.
  std::unique_ptr<RawPeer> Intruder() {
    auto p = std::make_unique<RawPeer>(network);
    p->Send({msg::Hello{"1.0", "Mallory"}, msg::JoinRoom{"ABCDE"}});
    EXPECT_TRUE(StepUntil([&] { return p->Last<msg::Joined>() != nullptr; }, 30));
    return p;
  }
};

TEST_F(Authority, StateDestroyAndTransferFromANonControllerAreDroppedAndCounted) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  const std::int32_t id = RoomWithAThing(a, b, {1, 1, 0});
  ASSERT_NE(id, 0) << "Bob's world never got a copy of Ann's Thing";
  auto evil = Intruder();
  const std::int32_t me = evil->Last<msg::Joined>()->localActor;
  const std::uint64_t before = server.Counters().refusedAuthority;

  struct Case {
    const char* name;
    Message m;
    Channel ch;
  };
  const Case cases[] = {
      {"state of another's object", msg::State{id, StateSync::Encode(StateSample{Vec3{50, 50, 0}, {}, 1, 0}, 1)}, Channel::Unreliable},
      {"state of the master's scene view", msg::State{1, StateSync::Encode(StateSample{Vec3{50, 50, 0}, {}, 1, 0}, 1)}, Channel::Unreliable},
      {"destroy of another's object", msg::Destroy{id}, Channel::Reliable},
      {"transfer of another's object", msg::Transfer{id, me}, Channel::Reliable},
      {"transfer of the master's scene view", msg::Transfer{1, me}, Channel::Reliable},
      {"creation with another actor's ids", msg::Create{a.net->LocalActor() * kViewIdsPerActor + 50, 1, kThing, {}, 0},
       Channel::Reliable},
      {"creation over an existing object", msg::Create{id, 1, kThing, {}, 0}, Channel::Reliable},
      {"opening a room it is not master of", msg::SetRoomOpen{false}, Channel::Reliable},
  };
  std::uint64_t expected = before;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    evil->Send({k.m}, k.ch);
    Step(3);
    EXPECT_EQ(server.Counters().refusedAuthority, ++expected);
  }
  ASSERT_NE(b.net->FindView(id), nullptr);
  EXPECT_EQ(b.net->FindView(id)->OwnerActor(), a.net->LocalActor());
  EXPECT_TRUE(b.net->FindView(id)->gameObject().transform.position() == Vec3(1, 1, 0));
  EXPECT_TRUE(server.FindRoom("ABCDE")->open);
  EXPECT_EQ(server.FindRoom("ABCDE")->objects, 1u);
}

// A member's objects leave with it; a destroy that was on its way by then is
// stale, not an attack, and must not swell the operator's refusal count.
TEST_F(Authority, ADestroyOfADepartedMembersObjectIsIgnoredOthersUnknownAreRefused) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  const std::int32_t id = RoomWithAThing(a, b);
  ASSERT_NE(id, 0) << "Bob's world never got a copy of Ann's Thing";
  auto evil = Intruder();
  const std::int32_t me = evil->Last<msg::Joined>()->localActor;
  a.net->LeaveRoom();
  ASSERT_TRUE(StepUntil([&] { return b.net->FindView(id) == nullptr; }));

  struct Case {
    const char* name;
    std::int32_t view;
    bool refused;
  };
  const Case cases[] = {
      {"an object that left with its creator", id, false},
      {"a scene view", 1, true},
      {"its own id, never made", me * kViewIdsPerActor + 7, true},
      {"a present member's id, never made", b.net->LocalActor() * kViewIdsPerActor + 7, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::uint64_t before = server.Counters().refusedAuthority;
    evil->Send({msg::Destroy{k.view}});
    Step(3);
    EXPECT_EQ(server.Counters().refusedAuthority, before + (k.refused ? 1 : 0));
  }
}

TEST_F(Authority, TheServerStampsTheRealSender) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  auto evil = Intruder();
  const std::int32_t me = evil->Last<msg::Joined>()->localActor;
  // There is no field to claim another sender with; the server fills it.
  evil->Send({msg::Rpc{1, RpcTarget::Others, 0, "Ping", {7}}});
  ASSERT_TRUE(StepUntil([&] { return b.ManagerRecorder()->Count("Ping") == 1; }));
  EXPECT_EQ(b.ManagerRecorder()->calls[0].sender, me);
  EXPECT_EQ(a.ManagerRecorder()->calls[0].senderName, "Mallory");
}

// The group the sender addressed and the room's clock at the relay travel
// with every call, the same to every receiver: what a receiver decides
// from them, every receiver decides alike.
TEST_F(Authority, EveryRelayedCallCarriesItsGroupAndTheRoomClockTheSameToEveryReceiver) {
  AddClient("Ann");
  MakeRoom();
  auto evil = Intruder();
  auto one = Intruder();
  auto two = Intruder();
  const std::int32_t oneActor = one->Actor();
  struct Case {
    RpcTarget target;
    std::int32_t actor;
    bool oneHears, twoHears;
  };
  const Case cases[] = {
      {RpcTarget::All, 0, true, true},
      {RpcTarget::Others, 0, true, true},
      {RpcTarget::AllBuffered, 0, true, true},
      {RpcTarget::Player, oneActor, true, false},
  };
  std::uint32_t lastAt = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.target));
    one->Inbox().clear();
    two->Inbox().clear();
    Step(30);  // half a second of the room's clock
    evil->Send({msg::Rpc{1, k.target, k.actor, "Ping", {7}}});
    Step(3);
    const msg::RpcFrom* heardByOne = one->Last<msg::RpcFrom>();
    const msg::RpcFrom* heardByTwo = two->Last<msg::RpcFrom>();
    ASSERT_EQ(heardByOne != nullptr, k.oneHears);
    ASSERT_EQ(heardByTwo != nullptr, k.twoHears);
    EXPECT_EQ(heardByOne->target, k.target);
    EXPECT_GE(heardByOne->atMs, lastAt + 450);
    if (heardByTwo) {
      EXPECT_EQ(heardByTwo->target, k.target);
      EXPECT_EQ(heardByTwo->atMs, heardByOne->atMs);
    }
    lastAt = heardByOne->atMs;
  }
}

TEST_F(Authority, BufferedCallsPerSenderAreCapped) {
  AddClient("Ann");
  MakeRoom();
  auto evil = Intruder();
  for (int i = 0; i < 10; ++i) evil->Send({msg::Rpc{1, RpcTarget::AllBuffered, 0, "Ping", {i}}});
  Step(3);
  EXPECT_EQ(server.FindRoom("ABCDE")->bufferedCalls, 4u);
  EXPECT_EQ(server.Counters().bufferedRefused, 6u);
}

TEST_F(Authority, OversizedAndMalformedPacketsAreRefusedWithoutHarm) {
  Client& a = AddClient("Ann");
  MakeRoom();
  auto evil = Intruder();
  evil->SendRaw(Bytes(kMaxPacketBytes + 1, 1));
  evil->SendRaw({kProtocolVersion, static_cast<std::uint8_t>(MsgType::Rpc), 50, 1});
  evil->SendRaw({kProtocolVersion, static_cast<std::uint8_t>(MsgType::Welcome), 1, 0});  // a server message
  Step(3);
  EXPECT_EQ(server.Counters().oversized, 1u);
  EXPECT_EQ(server.Counters().malformed, 2u);
  EXPECT_FALSE(evil->disconnected);
  EXPECT_EQ(a.net->Members().size(), 2u);
}

TEST_F(Authority, AFlooderIsThrottledThenDisconnectedAndOtherRoomsCarryOn) {
  Client& a = AddClient("Ann");
  Client& other = AddClient("Oli");
  MakeRoom();  // both in ABCDE
  other.net->LeaveRoom();
  Step(2);
  other.net->CreateRoom("QUIET", 4);
  ASSERT_TRUE(StepUntil([&] { return other.net->InRoom(); }));
  auto evil = Intruder();
  int framesAlive = 0;
  for (int f = 0; f < 300 && !evil->disconnected; ++f, ++framesAlive) {
    PacketWriter w;
    for (int i = 0; i < 3; ++i) evil->Send({msg::Rpc{1, RpcTarget::Others, 0, "Ping", {i}}});
    In(other, [&] { other.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::All, f); });
    Step(1);
    evil->Inbox();
  }
  EXPECT_TRUE(evil->disconnected);
  EXPECT_GT(server.Counters().throttled, 0u);
  EXPECT_EQ(server.Counters().floodDisconnects, 1u);
  // Three seconds over the limit: throttled first, not cut at once.
  EXPECT_GT(framesAlive, 100);
  EXPECT_LT(a.ManagerRecorder()->Count("Ping"), framesAlive * 3);
  EXPECT_EQ(other.ManagerRecorder()->Count("Ping"), framesAlive);
  EXPECT_TRUE(other.net->InRoom());
  EXPECT_EQ(a.net->Members().size(), 1u);
}

TEST_F(Authority, FailedJoinsAreThrottledWithAReplyLikeNoSuchRoom) {
  AddClient("Ann");
  MakeRoom();
  RawPeer guesser(network);
  guesser.Send({msg::Hello{"1.0", "Guess"}});
  for (int i = 0; i < 10; ++i) guesser.Send({msg::JoinRoom{"GUESS" + std::to_string(i)}});
  Step(2);
  guesser.Send({msg::JoinRoom{"ABCDE"}});
  Step(2);
  const msg::JoinFailed* f = guesser.Last<msg::JoinFailed>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->code, FailCode::NoSuchRoom);
  EXPECT_EQ(f->message, "The room 'ABCDE' does not exist.");
  EXPECT_EQ(guesser.Last<msg::Joined>(), nullptr);
  EXPECT_EQ(server.Counters().joinsThrottled, 1u);
  // A minute later the peer may try again.
  time += 61;
  Step(1);
  guesser.Send({msg::JoinRoom{"ABCDE"}});
  Step(2);
  EXPECT_NE(guesser.Last<msg::Joined>(), nullptr);
}

TEST_F(Authority, NothingButTheHandshakeIsHeardBeforeIt) {
  AddClient("Ann");
  MakeRoom();
  RawPeer early(network);
  early.Send({msg::JoinRoom{"ABCDE"}});
  Step(2);
  EXPECT_EQ(early.Last<msg::Joined>(), nullptr);
  EXPECT_EQ(server.FindRoom("ABCDE")->actors.size(), 1u);
  // A peer of an older or newer version is told why in its own version's
  // packet (the refusal reads the same in every version), then closed.
  struct Case {
    std::uint8_t version;
    const char* says;
  };
  for (const Case k : {Case{std::uint8_t(kProtocolVersion - 1), "update the game"},
                       Case{std::uint8_t(kProtocolVersion + 1), "the server needs an update"}}) {
    SCOPED_TRACE(int(k.version));
    RawPeer wrong(network);
    wrong.SendRaw({k.version, 1, 0});
    Step(2);
    wrong.Inbox();
    ASSERT_EQ(wrong.raw.size(), 1u);
    EXPECT_EQ(wrong.raw[0][0], k.version);
    const std::optional<msg::Refused> r = DecodeRefusal(wrong.raw[0]);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, FailCode::ProtocolMismatch);
    EXPECT_NE(r->message.find(k.says), std::string::npos) << r->message;
    EXPECT_TRUE(wrong.disconnected);
  }
}

}  // namespace
}  // namespace qm::test
