// Messages for a view that the sender controlled until moments ago — it
// destroyed it, handed it over, or the view left with its creator — were
// on their way before the sender heard. The server drops them as stale,
// not as refusals; the same message from anyone else, or long after, is
// still refused and counted.
#include <algorithm>
#include <functional>

#include "tests/common/RawPeer.h"
#include "tests/platform/multiplayer/RoomFixture.h"

namespace qm::test {
namespace {

const Bytes kMoved = StateSync::Encode(StateSample{Vec3{50, 50, 0}, {}, 1, 0}, 1);

class Stale : public RoomFixture {
 protected:
  explicit Stale(MemoryNetworkOptions o = {}) : RoomFixture(o, Limits()) {}
  static ServerLimits Limits() {
    ServerLimits l;
    l.staleGrace = 2.0;
    return l;
  }

  // A wire member in room ABCDE.
  std::unique_ptr<RawPeer> Join(const std::string& name) {
    auto w = std::make_unique<RawPeer>(network);
    w->Send({msg::Hello{"1.0", name}, msg::JoinRoom{"ABCDE"}});
    EXPECT_TRUE(StepUntil([&] { return w->Actor() != 0; }, 30));
    return w;
  }

  // Sends `view`'s state from `last` (its controller until just now) and
  // from `other` (never its controller), then from `last` again, within the
  // grace and past it: stale from `last` within the grace, else refused.
  void ExpectStaleOnlyFromTheLastControllerInTime(std::int32_t view, RawPeer& last, RawPeer& other) {
    struct Case {
      const char* name;
      RawPeer* from;
      double wait;
      bool stale;
    };
    const Case cases[] = {
        {"its controller until just now", &last, 0, true},
        {"a member that never controlled it", &other, 0, false},
        {"its controller until just now, again", &last, 0.5, true},
        {"its controller, once the grace is over", &last, 2.0, false},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      time += k.wait;
      const ServerCounters before = server.Counters();
      k.from->Send({msg::State{view, kMoved}}, Channel::Unreliable);
      Step(2);
      EXPECT_EQ(server.Counters().staleDropped, before.staleDropped + (k.stale ? 1 : 0));
      EXPECT_EQ(server.Counters().refusedAuthority, before.refusedAuthority + (k.stale ? 0 : 1));
    }
    for (auto& c : clients) {
      NetworkView* v = c->net->FindView(view);
      if (v) {
        EXPECT_FALSE(v->gameObject().transform.position() == Vec3(50, 50, 0)) << c->world->Name();
      }
    }
  }
};

TEST_F(Stale, StateAfterItsSendersOwnDestroyIsStaleFromItAlone) {
  AddClient("Ann");
  MakeRoom();
  auto p = Join("Pat");
  auto q = Join("Quin");
  const std::int32_t view = p->Actor() * kViewIdsPerActor + 1;
  p->Send({msg::Create{view, 1, kThing, {}, 0}});
  ASSERT_TRUE(StepUntil([&] { return clients[0]->net->FindView(view) != nullptr; }));
  // The destroy and a state queued before it leave in one frame; the
  // reliable packet goes first.
  p->Send({msg::Destroy{view}});
  ExpectStaleOnlyFromTheLastControllerInTime(view, *p, *q);
}

TEST_F(Stale, StateAfterAHandOverIsStaleFromThePreviousOwnerAlone) {
  Client& a = AddClient("Ann");
  MakeRoom();
  auto p = Join("Pat");
  auto q = Join("Quin");
  const std::int32_t view = p->Actor() * kViewIdsPerActor + 1;
  p->Send({msg::Create{view, 1, kThing, {}, 0}, msg::Transfer{view, a.net->LocalActor()}});
  ASSERT_TRUE(StepUntil([&] { return a.net->FindView(view) && a.net->FindView(view)->IsMine(); }));
  // What the previous owner sends reliably it sent after its own hand-over:
  // taking the view back or destroying it is refused even now.
  const ServerCounters before = server.Counters();
  p->Send({msg::Transfer{view, p->Actor()}, msg::Destroy{view}});
  Step(2);
  EXPECT_EQ(server.Counters().refusedAuthority, before.refusedAuthority + 2);
  EXPECT_EQ(server.Counters().staleDropped, before.staleDropped);
  EXPECT_TRUE(a.net->FindView(view)->IsMine());
  ExpectStaleOnlyFromTheLastControllerInTime(view, *p, *q);
}

// The server remembers whom it last let send a view's state; each way
// control can move must end that at once.
TEST_F(Stale, AStateLetThroughBeforeControlMovedIsNotLetThroughAfter) {
  AddClient("Ann");
  MakeRoom();
  auto p = Join("Pat");
  auto q = Join("Quin");
  struct Case {
    const char* name;
    std::function<Message(std::int32_t view)> move;
  };
  const Case cases[] = {
      {"it handed the view over", [&](std::int32_t view) -> Message { return msg::Transfer{view, q->Actor()}; }},
      {"it destroyed the view", [](std::int32_t view) -> Message { return msg::Destroy{view}; }},
  };
  std::int32_t next = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::int32_t view = p->Actor() * kViewIdsPerActor + next++;
    auto statesQuinHeard = [&] {
      return std::count_if(q->Inbox().begin(), q->Inbox().end(), [&](const Message& m) {
        auto* s = std::get_if<msg::StateFrom>(&m);
        return s && s->view == view;
      });
    };
    p->Send({msg::Create{view, 1, kThing, {}, 0}});
    Step(2);
    for (int i = 0; i < 2; ++i) {
      p->Send({msg::State{view, kMoved}}, Channel::Unreliable);
      Step(2);
    }
    ASSERT_EQ(statesQuinHeard(), 2);
    p->Send({k.move(view)});
    Step(2);
    p->Send({msg::State{view, kMoved}}, Channel::Unreliable);
    Step(2);
    EXPECT_EQ(statesQuinHeard(), 2);
  }
}

TEST_F(Stale, StateForAViewThatLeftWithItsCreatorIsStaleFromItsOwnerAlone) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  auto p = Join("Pat");
  auto q = Join("Quin");
  GameObject* obj = In(a, [&] { return a.net->NetworkCreate(kThing); });
  const std::int32_t view = obj->GetComponent<NetworkView>()->ViewId();
  In(a, [&] { obj->GetComponent<NetworkView>()->TransferOwnership(p->Actor()); });
  ASSERT_TRUE(StepUntil([&] { return b.net->FindView(view) && b.net->FindView(view)->OwnerActor() == p->Actor(); }));
  a.net->LeaveRoom();
  ASSERT_TRUE(StepUntil([&] { return b.net->FindView(view) == nullptr; }));
  ExpectStaleOnlyFromTheLastControllerInTime(view, *p, *q);
}

// The leaver controlled its own object: nobody else was sending for it, the
// master included, so nobody's state for it is stale.
TEST_F(Stale, AViewThatLeftWithItsCreatingOwnerMakesNobodyStale) {
  Client& a = AddClient("Ann");
  MakeRoom();
  auto p = Join("Pat");
  auto q = Join("Quin");
  a.net->LeaveRoom();
  Step(3);
  ASSERT_EQ(server.FindRoom("ABCDE")->master, p->Actor());
  const std::int32_t view = q->Actor() * kViewIdsPerActor + 1;
  q->Send({msg::Create{view, 1, kThing, {}, 0}});
  Step(2);
  q->Send({msg::LeaveRoom{}});
  Step(2);
  const ServerCounters before = server.Counters();
  p->Send({msg::State{view, kMoved}}, Channel::Unreliable);
  Step(2);
  EXPECT_EQ(server.Counters().refusedAuthority, before.refusedAuthority + 1);
  EXPECT_EQ(server.Counters().staleDropped, before.staleDropped);
}

// The race as it happens: an owner's client goes on sending its state for
// the round trip it takes to hear that the view's creator left.
class StaleOverADelay : public Stale {
 protected:
  StaleOverADelay() : Stale(MemoryNetworkOptions{0.1}) {}
};

TEST_F(StaleOverADelay, StatesInFlightWhenTheCreatorLeavesAreStaleNotRefused) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  GameObject* obj = In(a, [&] { return a.net->NetworkCreate(kThing); });
  const std::int32_t view = obj->GetComponent<NetworkView>()->ViewId();
  In(a, [&] { obj->GetComponent<NetworkView>()->TransferOwnership(b.net->LocalActor()); });
  ASSERT_TRUE(StepUntil([&] { return b.net->FindView(view) && b.net->FindView(view)->IsMine(); }));
  Step(30);  // Bob's states flow
  const ServerCounters before = server.Counters();
  a.net->LeaveRoom();
  ASSERT_TRUE(StepUntil([&] { return b.net->FindView(view) == nullptr; }));
  Step(30);
  EXPECT_GT(server.Counters().staleDropped, before.staleDropped);
  EXPECT_EQ(server.Counters().refusedAuthority, before.refusedAuthority);
}

// A client sends its states at the end of the frame, after its reliable
// packet: none for a view it destroyed or handed over in that frame, nor for
// an object that lingers until the frame ends after the room destroyed it.
TEST_F(Stale, AClientSendsNoStateForAViewItLostThisFrame) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  auto thing = [&](Client& owner) {
    NetworkView* v = In(a, [&] { return a.net->NetworkCreate(kThing)->GetComponent<NetworkView>(); });
    if (&owner != &a) In(a, [&] { v->TransferOwnership(owner.net->LocalActor()); });
    return v->ViewId();
  };
  const std::int32_t sentThenDestroyed = thing(a), destroyed = thing(a), sentThenHanded = thing(a), handed = thing(b);
  ASSERT_TRUE(StepUntil([&] { return b.net->FindView(handed) && b.net->FindView(handed)->IsMine(); }));
  for (std::int32_t id : {sentThenDestroyed, destroyed, sentThenHanded})
    a.net->FindView(id)->gameObject().GetComponent<StateSync>()->sendRate = 1000;  // every frame
  b.net->FindView(handed)->gameObject().GetComponent<StateSync>()->sendRate = 1000;
  Step(5);

  auto view = [&](std::int32_t id) { return a.net->FindView(id); };
  struct Case {
    const char* name;
    std::function<void()> lose;
    std::function<bool()> lost;
  };
  const Case cases[] = {
      {"its state sent, then destroyed",
       [&] {
         In(a, [&] {
           view(sentThenDestroyed)->SendState(kMoved);
           a.net->NetworkDestroy(&view(sentThenDestroyed)->gameObject());
         });
       },
       [&] { return b.net->FindView(sentThenDestroyed) == nullptr; }},
      {"destroyed while its state sync runs on",
       [&] { In(a, [&] { a.net->NetworkDestroy(&view(destroyed)->gameObject()); }); },
       [&] { return b.net->FindView(destroyed) == nullptr; }},
      {"its state sent, then handed over",
       [&] {
         In(a, [&] {
           view(sentThenHanded)->SendState(kMoved);
           view(sentThenHanded)->TransferOwnership(b.net->LocalActor());
         });
       },
       [&] { return b.net->FindView(sentThenHanded)->IsMine(); }},
      {"gone with its creator", [&] { a.net->LeaveRoom(); }, [&] { return b.net->FindView(handed) == nullptr; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ServerCounters before = server.Counters();
    k.lose();
    ASSERT_TRUE(StepUntil(k.lost));
    Step(5);
    EXPECT_EQ(server.Counters().staleDropped, before.staleDropped);
    EXPECT_EQ(server.Counters().refusedAuthority, before.refusedAuthority);
  }
}

}  // namespace
}  // namespace qm::test
