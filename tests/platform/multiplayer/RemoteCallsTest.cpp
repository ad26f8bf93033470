// Remote calls: target groups, argument kinds, senders, buffering, and the
// views a receiver lacks.
#include "platform/multiplayer/CallObserver.h"
#include "tests/common/RawPeer.h"
#include "tests/platform/multiplayer/RoomFixture.h"

namespace qm::test {
namespace {

using RemoteCalls = RoomFixture;

// Ann sends in each row, so the counts separate what runs on the sender from what crosses the
// network. For "others", Ann must stay at 0 while Bob and Cid reach 1; for "the sender itself",
// only Ann reaches 1.
TEST_F(RemoteCalls, EachTargetGroupReachesItsClients) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  Client& c = AddClient("Cid");
  MakeRoom();
  struct Case {
    const char* name;
    RpcTarget target;
    bool toB;  // for Player: the member addressed
    int onA, onB, onC;
  };
  const Case cases[] = {
      {"all", RpcTarget::All, false, 1, 1, 1},
      {"others", RpcTarget::Others, false, 0, 1, 1},
      {"buffered", RpcTarget::AllBuffered, false, 1, 1, 1},
      {"one other player", RpcTarget::Player, true, 0, 1, 0},
      {"the sender itself", RpcTarget::Player, false, 1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The rows share one room, so records left from the row before would add to this row's counts.
    for (Client* cl : {&a, &b, &c}) cl->ManagerRecorder()->calls.clear();
    Recorder* ra = a.ManagerRecorder();
    // A call to one player goes through RpcTo with an actor number, a group call through Rpc with
    // the target. When toB is false, the number is Ann's own.
    In(a, [&] {
      if (k.target == RpcTarget::Player)
        ra->netView->RpcTo(k.toB ? b.net->LocalActor() : a.net->LocalActor(), "Ping", 7);
      else
        ra->netView->Rpc("Ping", k.target, 7);
    });
    // "runs on the sender at once, inside the send"
    EXPECT_EQ(ra->Count("Ping"), k.onA);
    // The steps carry the call to the other clients. Ann's count is checked again after them,
    // because an echo coming back to her would run the handler a second time.
    Step(4);
    EXPECT_EQ(ra->Count("Ping"), k.onA);
    EXPECT_EQ(b.ManagerRecorder()->Count("Ping"), k.onB);
    EXPECT_EQ(c.ManagerRecorder()->Count("Ping"), k.onC);
    // The call that ran locally on Ann must name her as its sender just as the delivered ones do.
    // A recorder with no calls adds no checks.
    for (Client* cl : {&a, &b, &c})
      for (auto& call : cl->ManagerRecorder()->calls) {
        EXPECT_EQ(call.sender, a.net->LocalActor());
        EXPECT_EQ(call.senderName, "Ann");
      }
  }
}

// The values are ones that a careless encoding would spoil: a negative integer, text outside
// ASCII, a negative vector component and raw bytes. 2.5 has an exact binary form, so the float can
// be compared with plain equality.
TEST_F(RemoteCalls, AllSixArgumentKindsArriveIntact) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  // The 0 would end a blob handled as a C string, and the 255 is the highest value a byte can
  // hold.
  const Bytes blob{0, 1, 2, 255};
  In(a, [&] { a.ManagerRecorder()->netView->Rpc("Six", RpcTarget::Others, -5, 2.5f, true, "héllo", Vec3{1, -2, 3}, blob); });
  Recorder* rb = b.ManagerRecorder();
  ASSERT_TRUE(StepUntil([&] { return rb->Count("Six") == 1; }));
  const NetArgs& got = rb->calls[0].args;
  // The size is asserted first because the lines below index up to got[5]. std::get throws when
  // the kind differs, so a value that arrives as another kind fails too.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(std::get<std::int32_t>(got[0]), -5);
  EXPECT_EQ(std::get<float>(got[1]), 2.5f);
  EXPECT_EQ(std::get<bool>(got[2]), true);
  EXPECT_EQ(std::get<std::string>(got[3]), "héllo");
  EXPECT_TRUE(SameValue(got[4], Vec3{1, -2, 3}));
  EXPECT_EQ(std::get<Bytes>(got[5]), blob);
}

// Clients that agree on a list of call names send a listed call as its
// index; an unlisted one still goes by name, and an index beyond the list
// is refused before any handler sees it.
TEST_F(RemoteCalls, ListedCallsTravelAsIndicesAndUnknownIndicesAreRefused) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  // The position in the list is the index: Nothing 0, Ping 1, Six 2. "Hit" is absent, so it has to
  // travel by name.
  const std::vector<std::string> names{"Nothing", "Ping", "Six"};
  a.net->SetCallNames(names);
  b.net->SetCallNames(names);
  const CallTallies& tallies = InstallCallTallies(*b.net);
  MakeRoom();
  // A raw peer reads and writes wire messages itself. It shows how each call was encoded, and can
  // send an index that the clients' own list does not contain.
  RawPeer watcher(network);
  watcher.Send({msg::Hello{"1.0", "Eve"}, msg::JoinRoom{"ABCDE"}});
  // Ann must count three members before she calls, so that the watcher is among the others and
  // gets its copy.
  ASSERT_TRUE(StepUntil([&] { return watcher.Actor() != 0 && a.net->Members().size() == 3; }));
  In(a, [&] {
    a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, 41);
    a.ManagerRecorder()->netView->Rpc("Hit", RpcTarget::Others, Bytes{1, 2});
  });
  Recorder* rb = b.ManagerRecorder();
  ASSERT_TRUE(StepUntil([&] { return rb->Count("Ping") == 1 && rb->Count("Hit") == 1; }));
  // Ping was sent before Hit, so it is the first record.
  EXPECT_EQ(std::get<std::int32_t>(rb->calls[0].args.at(0)), 41);
  std::vector<std::pair<std::string, std::int32_t>> seen;
  // The inbox holds other messages as well; only the relayed calls are compared, in the order they
  // came.
  for (auto& m : watcher.Inbox())
    if (auto* r = std::get_if<msg::RpcFrom>(&m)) seen.emplace_back(r->method, r->methodIndex);
  // A listed call has an empty name and its index, an unlisted one has its name and -1.
  const std::vector<std::pair<std::string, std::int32_t>> wire{{"", 1}, {"Hit", -1}};
  EXPECT_EQ(seen, wire);

  // Taken as a baseline, so that the check below counts just the refusals caused by the next two
  // sends.
  const std::uint64_t refusedBefore = tallies.Counts().refused;
  // Three names give the indices 0 to 2, so 3 is the first one beyond the list. The call after it
  // uses index 1, which is Ping, with the argument 2.
  watcher.Send(msg::Rpc{1, RpcTarget::Others, 0, "", {std::int32_t{1}}, 3});
  watcher.Send(msg::Rpc{1, RpcTarget::Others, 0, "", {std::int32_t{2}}, 1});
  // The valid call was sent second. Once it has run, the bad one before it has been dealt with as
  // well, and the tally can be read.
  ASSERT_TRUE(StepUntil([&] { return rb->Count("Ping") == 2; }));
  EXPECT_EQ(std::get<std::int32_t>(rb->calls.back().args.at(0)), 2);
  EXPECT_EQ(tallies.Counts().refused, refusedBefore + 1);
}

TEST_F(RemoteCalls, OnlyHandlersWithTheCallsArgumentKindsRun) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  // A second component on the same object with its own "Ping" handler.
  struct Second : Component {
    // One counter tells the two handlers apart: the integer one adds 1 and the float one adds 100.
    // A total of 1 means the first ran once and the second did not run; 101 would mean both ran.
    int pings = 0;
    void Ping(std::int32_t) { ++pings; }
    void PingF(float) { pings += 100; }
  };
  Second* second = nullptr;
  // These handlers join the recorder's own under the same name on the same view, so one call has
  // several candidates.
  In(b, [&] {
    second = b.manager->AddComponent<Second>();
    b.ManagerRecorder()->netView->On("Ping", second, &Second::Ping);
    b.ManagerRecorder()->netView->On("Ping", second, &Second::PingF);
  });
  In(a, [&] {
    a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, 3);
    a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, "three");  // no handler of these kinds
  });
  Step(4);
  // The integer call runs once in each component, while the text call runs in neither and leaves a
  // log line instead.
  EXPECT_EQ(b.ManagerRecorder()->Count("Ping"), 1);
  EXPECT_EQ(second->pings, 1);
  EXPECT_TRUE(b.world->GetLog().Contains("has no handler"));
}

TEST_F(RemoteCalls, ACallForAViewTheReceiverLacksIsDropped) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  In(b, [&] { b.world->Destroy(b.manager); });
  Step(1);
  // This is the precondition: with the view still present, the calls would simply be delivered.
  ASSERT_EQ(b.net->FindView(1), nullptr);
  In(a, [&] {
    a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, 1);
    a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, 2);
  });
  Step(4);
  // A call for an unknown view must not wait in the queue for a view that may never come, nor cost
  // the client its place in the room.
  EXPECT_EQ(b.net->QueuedMessages(), 0u);
  EXPECT_TRUE(b.net->InRoom());
}

TEST_F(RemoteCalls, CallsOfOneSenderArriveInTheOrderSent) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  // Several calls in each of several frames cover the order within a frame as well as across
  // frames.
  for (int frame = 0; frame < 5; ++frame) {
    In(a, [&] {
      // The values run from 0 to 99 without a gap; frame 2 with i = 3 sends 43. Each value is
      // therefore also its expected position in the receiver's records.
      for (int i = 0; i < 20; ++i) a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, frame * 20 + i);
    });
    Step(1);
  }
  Recorder* rb = b.ManagerRecorder();
  ASSERT_TRUE(StepUntil([&] { return rb->Count("Ping") == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(std::get<std::int32_t>(rb->calls[i].args[0]), i);
}

// Two matches of three players leave six buffered calls; a joiner gets
// them in order; once one of the three leaves, a later joiner gets four.
TEST_F(RemoteCalls, BufferedCallsAreKeptUntilTheirSenderLeaves) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  Client& c = AddClient("Cid");
  MakeRoom();
  for (int match = 0; match < 2; ++match) {
    // The senders take turns in a fixed order, and the steps after each round keep the matches
    // apart. The value holds both match and sender: actor 2 sends 2 in the first match and 12 in
    // the second.
    for (Client* cl : {&a, &b, &c})
      In(*cl, [&] { cl->ManagerRecorder()->netView->Rpc("Ping", RpcTarget::AllBuffered, match * 10 + cl->net->LocalActor()); });
    Step(3);
  }
  EXPECT_EQ(server.FindRoom("ABCDE")->bufferedCalls, 6u);

  // Dee arrives after both matches, so whatever her recorder holds was replayed to her from the
  // buffer.
  Client& d = AddClient("Dee");
  ASSERT_TRUE(Connected(d));
  d.net->JoinRoom("ABCDE");
  ASSERT_TRUE(StepUntil([&] { return d.ManagerRecorder()->Count("Ping") == 6; }));
  std::vector<std::int32_t> seen;
  for (auto& call : d.ManagerRecorder()->calls) seen.push_back(std::get<std::int32_t>(call.args[0]));
  const std::int32_t A = a.net->LocalActor(), B = b.net->LocalActor(), C = c.net->LocalActor();
  EXPECT_EQ(seen, (std::vector<std::int32_t>{A, B, C, 10 + A, 10 + B, 10 + C}));
  // A replayed call still names the member who first sent it.
  EXPECT_EQ(d.ManagerRecorder()->calls[0].sender, A);

  // Bob's two calls go with him, which leaves 6 - 2 = 4. Dee sent none, so her leaving changes
  // nothing in the buffer and lets her join afresh.
  b.net->LeaveRoom();
  d.net->LeaveRoom();
  Step(3);
  EXPECT_EQ(server.FindRoom("ABCDE")->bufferedCalls, 4u);
  // Her recorder outlives the room, so the first six records must go before the second replay is
  // counted.
  d.ManagerRecorder()->calls.clear();
  d.net->JoinRoom("ABCDE");
  ASSERT_TRUE(StepUntil([&] { return d.net->InRoom(); }));
  // The extra steps give a surplus call time to show up; waiting just for the count to reach 4
  // would miss a fifth.
  Step(3);
  EXPECT_EQ(d.ManagerRecorder()->Count("Ping"), 4);
}

TEST_F(RemoteCalls, CallsOutsideARoomAreRefusedWithALogLine) {
  Client& a = AddClient("Ann");
  ASSERT_TRUE(Connected(a));
  In(a, [&] { a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::All, 1); });
  // In a room, a call to all runs on the sender at once. Here it must not run even locally, and no
  // step is needed to see that.
  EXPECT_EQ(a.ManagerRecorder()->Count("Ping"), 0);
  EXPECT_TRUE(a.world->GetLog().Contains("need the client to be in a room", LogLevel::Error));
}

}  // namespace
}  // namespace qm::test
