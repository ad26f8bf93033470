// Connection, rooms, members, the master client and room properties.
#include "tests/platform/multiplayer/RoomFixture.h"

namespace qm::test {
namespace {

using Rooms = RoomFixture;

// The recorded notes hold failure codes as numbers, so the expected texts are built the same way.
std::string Code(FailCode c) { return std::to_string(static_cast<int>(c)); }

TEST_F(Rooms, CreateThenJoinGivesUniqueActorsAndTheSameMemberList) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  Client& c = AddClient("Cid");
  MakeRoom("ABCDE", 4);

  // "created" must come directly before "joined". If both were missing, the comparison would be 0
  // against -1 and fail.
  EXPECT_EQ(a.IndexOf("created") + 1, a.IndexOf("joined"));
  EXPECT_FALSE(b.Saw("created"));
  EXPECT_NE(a.net->UserId(), b.net->UserId());
  for (Client* cl : {&a, &b, &c}) {
    SCOPED_TRACE(cl->world->Name());
    // Asserted, because the lines below index up to the third member.
    ASSERT_EQ(cl->net->Members().size(), 3u);
    EXPECT_EQ(cl->net->RoomName(), "ABCDE");
    EXPECT_EQ(cl->net->MaxPlayers(), 4);
    // Each client keeps its own list, and all of them must show the order of joining with rising
    // actor numbers.
    EXPECT_EQ(cl->net->Members()[0].name, "Ann");
    EXPECT_EQ(cl->net->Members()[1].name, "Bob");
    EXPECT_EQ(cl->net->Members()[2].name, "Cid");
    EXPECT_LT(cl->net->Members()[0].actorNumber, cl->net->Members()[1].actorNumber);
    EXPECT_LT(cl->net->Members()[1].actorNumber, cl->net->Members()[2].actorNumber);
    EXPECT_EQ(cl->net->MasterActor(), a.net->LocalActor());
    int locals = 0;
    // Each flag adds 0 or 1, so the sum shows that exactly one entry is the client itself.
    for (auto& m : cl->net->Members()) locals += m.isLocal;
    EXPECT_EQ(locals, 1);
    EXPECT_EQ(cl->net->LocalMember()->name, cl->world->Name());
  }
  EXPECT_TRUE(a.net->IsMasterClient());
  EXPECT_FALSE(b.net->IsMasterClient());
  // A member hears of those who join after it: Ann of Bob, Bob of Cid.
  EXPECT_TRUE(a.Saw("memberJoined:" + std::to_string(b.net->LocalActor())));
  EXPECT_TRUE(b.Saw("memberJoined:" + std::to_string(c.net->LocalActor())));
}

TEST_F(Rooms, RefusedCreatesAndJoinsSayWhy) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  Client& c = AddClient("Cid");
  // The other game version does not stop the connection; it matters once a room is involved.
  Client& old = AddClient("Old", "0.9");
  for (Client* cl : {&a, &b, &c, &old}) ASSERT_TRUE(Connected(*cl));
  // Two seats, taken by Ann and Bob, make the room full for the rows below.
  a.net->CreateRoom("DUO", 2);
  ASSERT_TRUE(StepUntil([&] { return a.net->InRoom(); }));
  b.net->JoinRoom("DUO");
  ASSERT_TRUE(StepUntil([&] { return b.net->InRoom(); }));

  struct Case {
    const char* name;
    std::function<void()> act;
    Client* who;
    std::string expect;
  };
  // The actions run in the loop, not while the table is built. Each is refused, so no row changes
  // the room for the next. The room is still full in the last row, and yet the version is the
  // reason given: it takes precedence over the missing seat.
  std::vector<Case> cases = {
      {"taken name", [&] { c.net->CreateRoom("DUO", 4); }, &c, "createFailed:" + Code(FailCode::NameTaken)},
      {"no such room", [&] { c.net->JoinRoom("NOPE"); }, &c,
       "joinFailed:" + Code(FailCode::NoSuchRoom) + ":The room 'NOPE' does not exist."},
      {"full", [&] { c.net->JoinRoom("DUO"); }, &c,
       "joinFailed:" + Code(FailCode::RoomFull) + ":The room 'DUO' is full."},
      {"other game version", [&] { old.net->JoinRoom("DUO"); }, &old,
       "joinFailed:" + Code(FailCode::VersionMismatch) + ":The room 'DUO' runs another game version."},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Cid acts in three rows, and a notice from an earlier one must not count for this one.
    k.who->notes.clear();
    k.act();
    EXPECT_TRUE(StepUntil([&] { return k.who->Saw(k.expect); }, 30));
    EXPECT_FALSE(k.who->net->InRoom());
  }

  // A closed room refuses, even with a free seat.
  b.net->LeaveRoom();
  // Once Ann sees herself alone, a seat is free, and being closed is the one reason left to refuse
  // Cid.
  ASSERT_TRUE(StepUntil([&] { return a.net->Members().size() == 1; }));
  In(a, [&] { a.net->SetRoomOpen(false); });
  c.notes.clear();
  c.net->JoinRoom("DUO");
  EXPECT_TRUE(StepUntil([&] { return c.Saw("joinFailed:" + Code(FailCode::RoomClosed) + ":The room 'DUO' is closed."); }, 30));
}

TEST_F(Rooms, ClientsOfDifferentGameVersionsNeverShareARoom) {
  Client& now = AddClient("Now", "1.0");
  Client& old = AddClient("Old", "0.9");
  ASSERT_TRUE(Connected(now));
  ASSERT_TRUE(Connected(old));
  // Here the room belongs to the older version and the newer client is turned away; the table in
  // the test above covers the opposite direction.
  old.net->CreateRoom("V0901", 4);
  ASSERT_TRUE(StepUntil([&] { return old.net->InRoom(); }));
  now.net->JoinRoom("V0901");
  // Just the start of the note is compared, since the message text follows the code. The check for
  // empty notes comes first because back() needs an element.
  EXPECT_TRUE(StepUntil([&] { return !now.notes.empty() && now.notes.back().starts_with("joinFailed:" + Code(FailCode::VersionMismatch)); }));
  EXPECT_FALSE(now.net->InRoom());
  // The server's own list must agree that the refused client was not let in.
  EXPECT_EQ(server.FindRoom("V0901")->actors.size(), 1u);
}

// A server of an older wire turns us away in its own wire: the client
// still reads why, says so, and does not knock again.
TEST_F(Rooms, AServerOfAnotherWireIsReadAsAFinalRefusalWithItsReason) {
  // A network apart from the fixture's, with its server end played by hand. The fixture's stepping
  // does not drive it, so the loop below keeps its own clock.
  MemoryNetwork old;
  auto oldServer = old.Listen();
  // Created unconnected, so that the listener is in place and the other network is used from the
  // first attempt.
  Client& c = AddClient("New", "1.0", false);
  std::vector<NetDisconnect> told;
  c.net->onDisconnected.Subscribe([&](const NetDisconnect& d) { told.push_back(d); });
  c.net->Connect([&old]() -> std::unique_ptr<Transport> { return old.Connect(); }, "1.0");
  double t = 0;
  std::vector<TransportEvent> ev;
  // Each round moves the network's time, lets the server end answer, then steps the client. It
  // ends with the first disconnect notice, or after 120 rounds if none comes.
  for (int i = 0; i < 120 && told.empty(); ++i) {
    t += kDt;
    old.SetTime(t);
    ev.clear();
    oldServer->Poll(ev);
    for (auto& e : ev) {
      // The refusal answers something the client has sent; a bare connection gets no reply.
      if (e.kind != TransportEvent::Kind::Received) continue;
      // The refusal is written in the version before ours, so the client has to understand it
      // across the difference.
      oldServer->Send(e.peer, Channel::Reliable,
                      EncodeRefusal(kProtocolVersion - 1, FailCode::ProtocolMismatch, "protocol version differs"));
      // The link closes right behind the refusal. The client must report the reason it read, not a
      // plain lost connection.
      oldServer->Disconnect(e.peer);
    }
    World::Scope scope(*c.world);
    c.world->Step(kDt);
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].cause, DisconnectCause::Refused);
  EXPECT_EQ(told[0].message, "protocol version differs");
  // The loop stops at the first notice, so this flag is what shows that no further attempt is
  // planned.
  EXPECT_FALSE(told[0].willReconnect);
}

TEST_F(Rooms, DisplayNameReachesOthersBeforeTheSendersNextCall) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  // The rename and the call leave in the same frame, with no step between them to let the name
  // arrive first.
  In(b, [&] {
    b.net->SetDisplayName("Robert");
    b.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, 1);
  });
  Recorder* ra = a.ManagerRecorder();
  ASSERT_TRUE(StepUntil([&] { return ra->Count("Ping") == 1; }));
  // The recorder copied this name while the call ran, so it proves that the rename had already
  // been applied by then, not just by the end of the test.
  EXPECT_EQ(ra->calls[0].senderName, "Robert");
  EXPECT_EQ(a.net->FindMember(b.net->LocalActor())->name, "Robert");
  EXPECT_EQ(b.net->LocalMember()->name, "Robert");
}

TEST_F(Rooms, MasterLeavingElectsTheLowestActorBeforeTheDepartureIsTold) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  Client& c = AddClient("Cid");
  MakeRoom();
  // Taken while both are in the room, since Ann's number is needed after she has left it.
  const std::int32_t aActor = a.net->LocalActor(), bActor = b.net->LocalActor();
  // The listener reads the master inside the departure notice, because a look afterwards would not
  // show which came first. The 0 stands for not yet told.
  std::int32_t masterWhenTold = 0;
  c.net->onMemberLeft.Subscribe([&](const RoomMember&) { masterWhenTold = c.net->MasterActor(); });
  a.net->LeaveRoom();
  ASSERT_TRUE(StepUntil([&] { return c.Saw("memberLeft:" + std::to_string(aActor)); }));
  EXPECT_EQ(masterWhenTold, bActor);
  EXPECT_LT(c.IndexOf("master:" + std::to_string(bActor)), c.IndexOf("memberLeft:" + std::to_string(aActor)));
  // The wait above followed Cid alone, so Bob gets his own time to learn that he is the master.
  EXPECT_TRUE(StepUntil([&] { return b.net->IsMasterClient(); }));
  EXPECT_EQ(server.FindRoom("ABCDE")->master, bActor);

  // A leaver is gone for good: rejoining makes a new actor number.
  ASSERT_TRUE(a.net->IsConnected());
  // Leaving the room kept the connection, so Ann can join again without connecting first.
  a.net->JoinRoom("ABCDE");
  ASSERT_TRUE(StepUntil([&] { return a.net->InRoom(); }));
  // Her new number lies above the highest one still present, so the number she had is not handed
  // out again. Coming back does not return the master role to her either.
  EXPECT_GT(a.net->LocalActor(), c.net->LocalActor());
  EXPECT_FALSE(a.net->IsMasterClient());
}

TEST_F(Rooms, LastMemberLeavingClosesTheRoom) {
  Client& a = AddClient("Ann");
  MakeRoom("SOLO1");
  // Checked first, so that the room's absence at the end means it was closed and not that it never
  // existed.
  ASSERT_TRUE(server.FindRoom("SOLO1"));
  a.net->LeaveRoom();
  Step(3);
  EXPECT_FALSE(server.FindRoom("SOLO1"));
  EXPECT_EQ(server.RoomCount(), 0u);
}

// Only the master client's writes take effect: another member's is
// refused by the server, counted, and reaches nobody.
TEST_F(Rooms, PropertiesMergeAndEveryoneIncludingTheSetterHearsTheKeys) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  // The keys are given as map, gamemode, gamemodeprop but told in sorted order, which is the text
  // awaited below. The values mix text and integers.
  In(a, [&] { a.net->SetRoomProperties({{"map", std::string("Arena")}, {"gamemode", 0}, {"gamemodeprop", 5}}); });
  ASSERT_TRUE(StepUntil([&] { return a.Saw("props:gamemode,gamemodeprop,map") && b.Saw("props:gamemode,gamemodeprop,map"); }));
  const std::uint64_t refused = server.Counters().refusedAuthority;
  // The write names two keys yet counts as one refusal, because the request is refused as a whole.
  In(b, [&] { b.net->SetRoomProperties({{"map", std::string("Moon")}, {"gamemodeprop", 9}}); });
  Step(5);
  EXPECT_EQ(server.Counters().refusedAuthority, refused + 1);
  // Just one key is written and just that key is told. The other two must survive, which shows
  // that a write merges into the set and does not replace it.
  In(a, [&] { a.net->SetRoomProperties({{"map", std::string("Pit")}}); });
  ASSERT_TRUE(StepUntil([&] { return a.Saw("props:map") && b.Saw("props:map"); }));
  for (Client* cl : {&a, &b}) {
    SCOPED_TRACE(cl->world->Name());
    EXPECT_EQ(cl->net->RoomProperties().size(), 3u);
    EXPECT_EQ(std::get<std::string>(*cl->net->RoomProperty("map")), "Pit");
    // Still the master's 5; the 9 from Bob's refused write must not have reached either client.
    EXPECT_EQ(std::get<std::int32_t>(*cl->net->RoomProperty("gamemodeprop")), 5);
  }
}

TEST_F(Rooms, AJoinerHearsThePropertiesBeforeTheJoinedNotice) {
  Client& a = AddClient("Ann");
  MakeRoom();
  In(a, [&] { a.net->SetRoomProperties({{"map", std::string("Roof")}, {"gamemode", 1}}); });
  // Ann hears her own write once it has taken effect, so the room has its properties before Bob
  // asks to join.
  ASSERT_TRUE(StepUntil([&] { return a.Saw("props:gamemode,map"); }));
  // Added after MakeRoom, which would have joined him before there was anything to hear.
  Client& b = AddClient("Bob");
  std::string mapWhenJoined;
  // Read inside the notice itself, since a handler of the joined notice should be able to rely on
  // the room's properties.
  b.net->onJoined.Subscribe([&] { mapWhenJoined = std::get<std::string>(*b.net->RoomProperty("map")); });
  ASSERT_TRUE(Connected(b));
  b.net->JoinRoom("ABCDE");
  ASSERT_TRUE(StepUntil([&] { return b.net->InRoom(); }));
  EXPECT_LT(b.IndexOf("props:gamemode,map"), b.IndexOf("joined"));
  EXPECT_EQ(mapWhenJoined, "Roof");
}

// In a room that keeps no seats: a lost link leaves at once.
TEST_F(Rooms, ALostConnectionIsReportedAndRetriedWithBackOff) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  // The last argument, 0, keeps no seat. That is why the notes read "disconnected:retry" without
  // ":seat", and Ann is told "memberLeft" and not "memberInactive".
  MakeRoom("ABCDE", 4, 0);
  const std::int32_t bActor = b.net->LocalActor();
  // Cut b's link: its peer id on the server is its endpoint number (3: server 1, a 2).
  network.Sever(3);
  ASSERT_TRUE(StepUntil([&] { return b.Saw("disconnected:retry"); }));
  EXPECT_FALSE(b.net->InRoom());
  EXPECT_TRUE(StepUntil([&] { return a.Saw("memberLeft:" + std::to_string(bActor)); }));
  // The note of the first connection is still there and would end the next wait at once.
  b.notes.clear();
  ASSERT_TRUE(StepUntil([&] { return b.Saw("connected"); }, 300));
  // The new connection does not put Bob back in the room, because no seat was kept; he has to join
  // again.
  b.net->JoinRoom("ABCDE");
  ASSERT_TRUE(StepUntil([&] { return b.net->InRoom() && a.net->Members().size() == 2; }));
}

TEST_F(Rooms, ConnectingWithNoServerKeepsRetryingLongerEachTime) {
  // The listening end goes before the client is added, so its very first attempt fails as well.
  serverTransport.reset();
  Client& a = AddClient("Ann");
  std::vector<double> tries;
  a.net->onDisconnected.Subscribe([&](const NetDisconnect& d) {
    EXPECT_EQ(d.cause, DisconnectCause::ConnectFailed);
    // Records the virtual time of each failure; the gaps between these times are the waits being
    // tested.
    tries.push_back(time);
  });
  // The clock, the network and Ann's world are advanced by hand, without the server that is no
  // longer listening.
  for (int i = 0; i < 60 * 8; ++i) {
    time += kDt;
    network.SetTime(time);
    a.world->Step(kDt);
  }
  // Two comparisons of neighbouring gaps need three gaps, and so four failures.
  ASSERT_GE(tries.size(), 4u);
  EXPECT_GT(tries[3] - tries[2], tries[2] - tries[1]);
  EXPECT_GT(tries[2] - tries[1], tries[1] - tries[0]);
  // The player reads the wait as a person would write it.
  EXPECT_TRUE(a.world->GetLog().Contains("retrying in 0.5 s."));
  // A whole number of seconds is written without decimals, while the half second above keeps its
  // one.
  EXPECT_TRUE(a.world->GetLog().Contains("retrying in 2 s."));
}

TEST_F(Rooms, RoomCallsBeforeConnectingFailWithANotice) {
  Client& a = AddClient("Ann", "1.0", false);
  a.net->CreateRoom("EARLY", 4);
  a.net->JoinRoom("EARLY");
  // No step lies between the calls and these checks, so the failures must be told from within the
  // calls themselves.
  EXPECT_TRUE(a.Saw("createFailed:" + Code(FailCode::NotConnected)));
  EXPECT_TRUE(a.Saw("joinFailed:" + Code(FailCode::NotConnected) + ":not connected"));
}

}  // namespace
}  // namespace qm::test
