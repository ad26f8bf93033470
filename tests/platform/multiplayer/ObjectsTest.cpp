// Network-created objects: creation, ids, ownership, destruction, the
// departure of their creator, and one frame for a creation and its calls.
#include "tests/platform/multiplayer/RoomFixture.h"

namespace qm::test {
namespace {

using Objects = RoomFixture;

TEST_F(Objects, ACreationAppearsEverywhereWithTheSameIdsOwnerAndCreator) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  GameObject* obj = In(a, [&] { return a.net->NetworkCreate(kThing, {3, 4, 0}, 90); });
  ASSERT_NE(obj, nullptr);
  NetworkView* va = obj->GetComponent<NetworkView>();
  const std::int32_t id = va->ViewId();
  // The creator's actor number sets where its ids begin, which keeps ids made by different members
  // apart; the id must lie above that base.
  EXPECT_GT(id, a.net->LocalActor() * kViewIdsPerActor);
  EXPECT_TRUE(va->IsMine());
  ASSERT_TRUE(StepUntil([&] { return b.net->FindView(id) != nullptr; }));
  NetworkView* vb = b.net->FindView(id);
  EXPECT_EQ(vb->OwnerActor(), a.net->LocalActor());
  EXPECT_EQ(vb->CreatorActor(), a.net->LocalActor());
  EXPECT_FALSE(vb->IsMine());
  EXPECT_TRUE(vb->gameObject().transform.position() == Vec3(3, 4, 0));
  EXPECT_FLOAT_EQ(vb->gameObject().transform.rotation(), 90);
  // The creator's own lookup must lead to the object NetworkCreate returned, not to a second copy
  // built when the creation comes back.
  EXPECT_EQ(a.net->FindView(id), va);
}

// Game components may read their view in Awake, so the id and the ownership must be in place by
// then, on the creator as well as on a receiver. Peek stores what it saw at that moment, since a
// look at the view afterwards could not tell an id set in time from one set too late.
TEST_F(Objects, ViewIdsAreSetBeforeTheObjectsComponentsWake) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  struct Peek : Component {
    std::int32_t seenId = -1;
    bool seenMine = false;
    void Awake() override {
      auto* v = gameObject().GetComponent<NetworkView>();
      seenId = v->ViewId();
      seenMine = v->IsMine();
    }
  };
  // Both worlds need the template: a creation names it by path, and each client builds its own
  // copy from it.
  for (Client* cl : {&a, &b})
    cl->world->RegisterTemplate("Test/Peek", [](GameObject& o) {
      o.AddComponent<Peek>();  // before the view on purpose
      o.AddComponent<NetworkView>();
    });
  GameObject* obj = In(a, [&] { return a.net->NetworkCreate("Test/Peek"); });
  const std::int32_t id = obj->GetComponent<NetworkView>()->ViewId();
  EXPECT_EQ(obj->GetComponent<Peek>()->seenId, id);
  EXPECT_TRUE(obj->GetComponent<Peek>()->seenMine);
  ASSERT_TRUE(StepUntil([&] { return b.net->FindView(id) != nullptr; }));
  Peek* pb = b.net->FindView(id)->gameObject().GetComponent<Peek>();
  EXPECT_EQ(pb->seenId, id);
  // False is also the field's initial value; it is the matching seenId above that proves Awake ran
  // on this copy.
  EXPECT_FALSE(pb->seenMine);
}

// The player manager's pattern: create, hand over, bind with a call to all,
// address the new owner; every receiver gets all of it in one frame.
TEST_F(Objects, ACreationItsHandOverAndTheFollowingCallsLandInOneFrame) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  Client& c = AddClient("Cid");
  MakeRoom();
  std::int32_t id = 0;
  // All of it happens in one go on the creator, with no frame in between. The id is also the
  // argument of Ping, as a receiver would need it to find the new object.
  In(a, [&] {
    GameObject* obj = a.net->NetworkCreate(kThing, {1, 2, 0});
    NetworkView* v = obj->GetComponent<NetworkView>();
    id = v->ViewId();
    v->TransferOwnership(b.net->LocalActor());
    a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::All, id);
    v->RpcTo(b.net->LocalActor(), "Nothing");
  });
  for (Client* cl : {&b, &c}) {
    SCOPED_TRACE(cl->world->Name());
    std::uint64_t createdAt = 0;
    ASSERT_TRUE(StepUntil([&] {
      // The sighting is noted before Ping is counted. When both land in the same frame, createdAt
      // is set before the wait ends; the other way round it could stay 0 and the comparison below
      // would fail.
      if (!createdAt && cl->net->FindView(id)) createdAt = cl->world->FrameCount();
      return cl->ManagerRecorder()->Count("Ping") == 1;
    }));
    EXPECT_EQ(cl->ManagerRecorder()->calls[0].frame, createdAt);
    EXPECT_EQ(cl->net->FindView(id)->OwnerActor(), b.net->LocalActor());
  }
  // The call addressed to the new owner was sent through the new object's own view, so it can only
  // be recorded here if the copy already existed when the call arrived. It must share Ping's
  // frame, and Cid, who was not addressed, must not get it.
  Recorder* onB = RecorderOf(b, id);
  ASSERT_EQ(onB->Count("Nothing"), 1);
  EXPECT_EQ(onB->calls[0].frame, b.ManagerRecorder()->calls[0].frame);
  EXPECT_TRUE(b.net->FindView(id)->IsMine());
  EXPECT_FALSE(a.net->FindView(id)->IsMine());
  EXPECT_EQ(RecorderOf(c, id)->Count("Nothing"), 0);
}

TEST_F(Objects, OnlyTheControllerDestroysAndTheDestroyReachesEveryone) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  const std::int32_t id = RoomWithAThing(a, b);
  ASSERT_NE(id, 0) << "Bob's world never got a copy of Ann's Thing";
  GameObject* obj = &a.net->FindView(id)->gameObject();

  // Bob does not control the object, so his attempt ends in an error in his own log.
  In(b, [&] { b.net->NetworkDestroy(&b.net->FindView(id)->gameObject()); });
  EXPECT_TRUE(b.world->GetLog().Contains("controlled by another member", LogLevel::Error));
  // These frames give a destroy that slipped out in spite of the error time to arrive, so that the
  // two checks below would notice it.
  Step(5);
  EXPECT_NE(a.net->FindView(id), nullptr);
  EXPECT_NE(b.net->FindView(id), nullptr);

  In(a, [&] { a.net->NetworkDestroy(obj); });
  // The controller's own copy is gone at once, with no step in between; Bob's goes only when the
  // message reaches him.
  EXPECT_EQ(a.net->FindView(id), nullptr);
  ASSERT_TRUE(StepUntil([&] { return b.net->FindView(id) == nullptr; }));
  Step(1);
  // The server keeps its own count of the room's objects, and that must drop as well.
  EXPECT_EQ(server.FindRoom("ABCDE")->objects, 0u);
}

TEST_F(Objects, ACreatorsObjectsGoBeforeItsDepartureIsTold) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  Client& c = AddClient("Cid");
  MakeRoom();
  const std::int32_t id = MakeThing(a, {}, &c);  // owned by c, created by a
  ASSERT_TRUE(StepUntil([&] { return b.net->FindView(id) && c.net->FindView(id); }));
  // Starts as true so that a handler that is never called fails the test instead of passing it.
  bool stillThereWhenTold = true;
  b.net->onMemberLeft.Subscribe([&](const RoomMember&) { stillThereWhenTold = b.net->FindView(id) != nullptr; });
  const std::int32_t aActor = a.net->LocalActor();
  a.net->LeaveRoom();
  ASSERT_TRUE(StepUntil([&] { return b.Saw("memberLeft:" + std::to_string(aActor)); }));
  EXPECT_FALSE(stillThereWhenTold);
  // Cid owned the object, but it goes with its creator: ownership does not keep it alive.
  EXPECT_EQ(c.net->FindView(id), nullptr);
  EXPECT_EQ(a.net->FindView(id), nullptr);  // the leaver drops the room's objects too
}

TEST_F(Objects, ViewsOfALeavingOwnerFallBackToTheirCreator) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  Client& c = AddClient("Cid");
  MakeRoom();
  const std::int32_t id = MakeThing(a, {}, &b);
  // Wait until Cid has seen the hand-over to Bob. Without this, the later check that Ann is the
  // owner could pass merely because Cid never heard of Bob's ownership.
  ASSERT_TRUE(StepUntil([&] { return c.net->FindView(id) && c.net->FindView(id)->OwnerActor() == b.net->LocalActor(); }));
  const std::int32_t bActor = b.net->LocalActor();
  b.net->LeaveRoom();
  ASSERT_TRUE(StepUntil([&] { return c.Saw("memberLeft:" + std::to_string(bActor)); }));
  ASSERT_NE(c.net->FindView(id), nullptr);
  EXPECT_EQ(c.net->FindView(id)->OwnerActor(), a.net->LocalActor());
  // Ann may hear of the departure in a later frame than Cid, so this waits instead of checking at
  // once.
  EXPECT_TRUE(StepUntil([&] { return a.net->FindView(id)->IsMine(); }));
  // The creator controls it again: its destroy is carried out.
  In(a, [&] { a.net->NetworkDestroy(&a.net->FindView(id)->gameObject()); });
  EXPECT_TRUE(StepUntil([&] { return c.net->FindView(id) == nullptr; }));
}

TEST_F(Objects, AJoinerGetsTheLiveObjectsWithTheirCurrentOwners) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  std::int32_t kept = 0, gone = 0;
  // One object is handed over and one is destroyed before Cid joins, so he must be given the room
  // as it now stands: the first with Bob as its owner, the second not at all.
  In(a, [&] {
    NetworkView* v = a.net->NetworkCreate(kThing, {5, 0, 0})->GetComponent<NetworkView>();
    kept = v->ViewId();
    v->TransferOwnership(b.net->LocalActor());
    NetworkView* w = a.net->NetworkCreate(kThing)->GetComponent<NetworkView>();
    gone = w->ViewId();
    a.net->NetworkDestroy(&w->gameObject());
  });
  Step(3);
  Client& c = AddClient("Cid");
  ASSERT_TRUE(Connected(c));
  c.net->JoinRoom("ABCDE");
  ASSERT_TRUE(StepUntil([&] { return c.net->FindView(kept) != nullptr; }));
  EXPECT_EQ(c.net->FindView(gone), nullptr);
  EXPECT_EQ(c.net->FindView(kept)->OwnerActor(), b.net->LocalActor());
  EXPECT_TRUE(c.net->FindView(kept)->gameObject().transform.position() == Vec3(5, 0, 0));
}

TEST_F(Objects, TemplatesWithoutAViewOrUnknownPathsAreNotCreated) {
  Client& a = AddClient("Ann");
  MakeRoom();
  const std::size_t before = a.world->ObjectCount();
  EXPECT_EQ(In(a, [&] { return a.net->NetworkCreate("Test/Plain"); }), nullptr);
  EXPECT_EQ(In(a, [&] { return a.net->NetworkCreate("Test/Missing"); }), nullptr);
  // The count is taken again after a frame has run, so an object left behind by either refused
  // creation would show up in it.
  Step(1);
  EXPECT_EQ(a.world->ObjectCount(), before);
  EXPECT_TRUE(a.world->GetLog().Contains("has no network view", LogLevel::Error));
  EXPECT_TRUE(a.world->GetLog().Contains("'Test/Missing' cannot be found", LogLevel::Error));
}

}  // namespace
}  // namespace qm::test
