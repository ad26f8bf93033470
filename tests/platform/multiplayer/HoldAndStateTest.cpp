// The message hold during scene loads, and state sync between an owner and
// its copies.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <ostream>

#include "tests/platform/multiplayer/RoomFixture.h"

namespace qm::test {
namespace {

using Hold = RoomFixture;

// "StartLoad" makes the receiver load a scene; the "Ping" sent right after
// it is for the new scene's manager and must wait for it.
TEST_F(Hold, ACallThatStartsALoadHoldsTheRestForTheNewScene) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  struct Loader : Component {
    void StartLoad() { world().LoadScene("Game"); }
  };
  In(b, [&] {
    auto* l = b.manager->AddComponent<Loader>();
    b.ManagerRecorder()->netView->On("StartLoad", l, &Loader::StartLoad);
  });
  In(a, [&] {
    a.ManagerRecorder()->netView->Rpc("StartLoad", RpcTarget::Others);
    a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, 1);
    a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, 2);
  });
  ASSERT_TRUE(StepUntil([&] { return b.Saw("loaded:Game"); }));
  // The new scene's manager, not the old one (whose address may be reused).
  ASSERT_EQ(b.manager->GetComponent<Loader>(), nullptr);
  ASSERT_TRUE(StepUntil([&] { return b.ManagerRecorder()->Count("Ping") == 2; }, 10));
  EXPECT_EQ(std::get<std::int32_t>(b.ManagerRecorder()->calls[0].args[0]), 1);
  EXPECT_EQ(std::get<std::int32_t>(b.ManagerRecorder()->calls[1].args[0]), 2);
  // What the new scene sets up in Start (a map, a call's handlers) is there.
  EXPECT_TRUE(b.ManagerRecorder()->calls[0].afterStart);
}

TEST_F(Hold, MessagesWaitFromTheStartOfALoadUntilTheNewSceneRuns) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  // The load starts now and completes at the end of b's next frame.
  In(b, [&] { b.world->LoadScene("Game"); });
  EXPECT_TRUE(b.net->MessagesHeld());
  In(a, [&] { a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, 9); });
  Step(1);
  EXPECT_TRUE(b.Saw("loaded:Game"));
  // The new scene's objects start in the next frame, after delivery.
  EXPECT_TRUE(b.net->MessagesHeld());
  Step(1);
  EXPECT_FALSE(b.net->MessagesHeld());
  ASSERT_TRUE(StepUntil([&] { return b.ManagerRecorder()->Count("Ping") == 1; }, 10));
  EXPECT_EQ(std::get<std::int32_t>(b.ManagerRecorder()->calls[0].args[0]), 9);
  EXPECT_TRUE(b.ManagerRecorder()->calls[0].afterStart);
}

TEST_F(Hold, AnExplicitHoldKeepsMessagesQueuedInOrder) {
  Client& a = AddClient("Ann");
  Client& b = AddClient("Bob");
  MakeRoom();
  b.net->HoldMessages(true);
  In(a, [&] {
    for (int i = 0; i < 3; ++i) a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, i);
  });
  Step(10);
  EXPECT_EQ(b.ManagerRecorder()->Count("Ping"), 0);
  EXPECT_EQ(b.net->QueuedMessages(), 3u);
  b.net->HoldMessages(false);
  Step(1);
  ASSERT_EQ(b.ManagerRecorder()->Count("Ping"), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::get<std::int32_t>(b.ManagerRecorder()->calls[i].args[0]), i);
}

class Sync : public RoomFixture {
 protected:
  Sync() : RoomFixture(MemoryNetworkOptions{0.03, 0.0, 0.0, 5}) {}

  // Ann's Thing and Bob's copy of it, in a room of the two; false when the
  // copy never came.
  bool OwnerAndCopy(StateSync*& owner, StateSync*& copy) {
    Client& a = AddClient("Ann");
    Client& b = AddClient("Bob");
    const std::int32_t id = RoomWithAThing(a, b);
    if (id == 0) return false;
    owner = a.net->FindView(id)->gameObject().GetComponent<StateSync>();
    copy = b.net->FindView(id)->gameObject().GetComponent<StateSync>();
    return true;
  }

  // Moves the owner's copy at 2 units/s along x for `seconds`.
  void Run(StateSync* owner, double seconds, const std::function<void()>& each = {}) {
    const int frames = static_cast<int>(seconds * 60);
    for (int i = 0; i < frames; ++i) {
      Vec3 p = owner->transform().position();
      owner->transform().SetPosition({p.x + 2.0f * kDt, 0, 0});
      owner->velocity = {2, 0};
      owner->animState = 3;
      owner->facing = -1;
      Step(1);
      if (each) each();
    }
  }
};

TEST_F(Sync, CopiesFollowTheOwnerAboutOneBufferBehind) {
  StateSync *owner = nullptr, *copy = nullptr;
  ASSERT_TRUE(OwnerAndCopy(owner, copy)) << "Bob's world never got a copy of Ann's Thing";
  Run(owner, 2.0);
  const std::uint64_t received = copy->Received();
  Run(owner, 1.0);
  // 20 a second from the owner.
  EXPECT_NEAR(static_cast<double>(copy->Received() - received), 20.0, 2.0);
  const float lag = owner->transform().position().x - copy->transform().position().x;
  // 30 ms transit plus the ~100 ms buffer, at 2 units/s.
  EXPECT_GT(lag, 2.0f * 0.09f);
  EXPECT_LT(lag, 2.0f * 0.22f);
  EXPECT_NEAR(copy->BufferDelay(), 0.1f, 0.02f);
  EXPECT_NEAR(copy->velocity.x, 2.0f, 0.01f);
  EXPECT_EQ(copy->animState, 3);
  EXPECT_LT(copy->facing, -0.99f);
}

TEST_F(Sync, TheBufferGrowsWithJitterAndMotionStaysSmooth) {
  network.SetOptions(MemoryNetworkOptions{0.03, 0.12, 0.05, 9});
  StateSync *owner = nullptr, *copy = nullptr;
  ASSERT_TRUE(OwnerAndCopy(owner, copy)) << "Bob's world never got a copy of Ann's Thing";
  Run(owner, 3.0);
  EXPECT_GT(copy->BufferDelay(), 0.15f);
  float last = copy->transform().position().x;
  int backwards = 0;
  Run(owner, 2.0, [&] {
    float x = copy->transform().position().x;
    backwards += x < last - 1e-4f;
    last = x;
  });
  EXPECT_EQ(backwards, 0);
}

// At rest an owner sends a few keep-alives a second, not its full rate, and
// the copy stays where the owner stopped, even when the owner reports a
// velocity it cannot follow (running into a wall). Moving again, the copy
// sets off no earlier than one playback delay after the owner did.
struct Rest {
  const char* name;
  Vec2 velocity;
};
void PrintTo(const Rest& r, std::ostream* os) { *os << r.name; }
class SyncAtRest : public Sync, public ::testing::WithParamInterface<Rest> {};

TEST_P(SyncAtRest, AnOwnerAtRestSendsKeepAlivesAndItsCopyHoldsStillThenSetsOffInTime) {
  StateSync *owner = nullptr, *copy = nullptr;
  ASSERT_TRUE(OwnerAndCopy(owner, copy)) << "Bob's world never got a copy of Ann's Thing";
  Run(owner, 1.0);
  auto hold = [&](double seconds, const std::function<void()>& each) {
    for (int i = 0; i < static_cast<int>(seconds * 60); ++i) {
      owner->velocity = GetParam().velocity;
      Step(1);
      each();
    }
  };
  const float restX = owner->transform().position().x;
  hold(0.5, [] {});
  const std::uint64_t received = copy->Received();
  float worst = 0;
  hold(2.0, [&] { worst = std::max(worst, std::fabs(copy->transform().position().x - restX)); });
  EXPECT_LE(copy->Received() - received, 10u) << "more than keep-alives at rest";
  EXPECT_GE(copy->Received() - received, 6u) << "no keep-alives at rest";
  EXPECT_LT(worst, 1.0f / 256) << "the copy drifted from where its owner stopped";
  // Off again: for one playback delay the copy must still show the rest.
  const double delay = copy->BufferDelay();
  int frames = 0;
  float movedAfter = -1;
  Run(owner, 0.5, [&] {
    ++frames;
    const bool moved = std::fabs(copy->transform().position().x - restX) > 1.0f / 256;
    if (moved && movedAfter < 0) movedAfter = static_cast<float>(frames) / 60;
  });
  ASSERT_GE(movedAfter, 0) << "the copy never set off";
  EXPECT_GT(movedAfter, delay - 0.02);
  EXPECT_LT(movedAfter, delay + 0.1);
}

INSTANTIATE_TEST_SUITE_P(Rests, SyncAtRest,
                         ::testing::Values(Rest{"standing", {0, 0}}, Rest{"running_into_a_wall", {2, 0}}),
                         [](const ::testing::TestParamInfo<Rest>& i) { return std::string(i.param.name); });

// A start after a rest whose first moving datagram is lost (it carries the
// last still state too): the copy must set off when the owner did, as far as
// the next sample tells, and not race to catch up. The test speaks for the
// owner and hands the copy its samples as the link would, so it knows where
// the owner was at every moment.
struct SetOff {
  const char* name;
  double afterSlot;  // seconds after a send slot that the owner sets off
};
void PrintTo(const SetOff& s, std::ostream* os) { *os << s.name; }
class SyncSetOff : public Sync, public ::testing::WithParamInterface<SetOff> {};

TEST_P(SyncSetOff, AStartWhoseFirstDatagramIsLostIsPlayedWhenItHappened) {
  StateSync *owner = nullptr, *copy = nullptr;
  ASSERT_TRUE(OwnerAndCopy(owner, copy)) << "Bob's world never got a copy of Ann's Thing";
  owner->sendRate = 0;
  Step(30);  // what the owner sent is in
  constexpr double period = 0.05, transit = 0.03, speed = 2;
  constexpr float restX = 1;
  const double base = std::ceil(copy->world().TimeExact() * 20) / 20 + period;
  const double setOff = base + 24 * period + GetParam().afterSlot;
  auto truth = [&](double t) { return restX + static_cast<float>(speed * std::max(0.0, t - setOff)); };
  struct Sent {
    double t;
    Bytes payload;
  };
  std::deque<Sent> link;
  auto send = [&](double t) {
    const StateSample s{{truth(t), 0, 0}, {t > setOff ? static_cast<float>(speed) : 0.0f, 0}, 1, 0};
    link.push_back({t, StateSync::Encode(s, static_cast<std::uint16_t>(std::llround(t * 1000) & 0xFFFF))});
  };
  // Two states at rest, keep-alives, then the set-off: slot 25's datagram is lost.
  for (int slot : {0, 1, 6, 11, 16, 21}) send(base + slot * period);
  for (int slot = 26; slot <= 40; ++slot) send(base + slot * period);
  NetworkView* view = copy->gameObject().GetComponent<NetworkView>();
  ASSERT_NE(view, nullptr);
  float worst = 0;
  int measured = 0;
  while (!link.empty() || copy->world().TimeExact() < base + 38 * period) {
    const double now = copy->world().TimeExact();
    while (!link.empty() && link.front().t + transit <= now) {
      view->ReceiveState(link.front().payload, now);
      link.pop_front();
    }
    Step(1);
    const std::optional<double> played = copy->PlaybackTime();
    if (!played) continue;
    double t = *played;
    while (t < copy->world().TimeExact() - 30) t += 65.536;
    if (t < setOff - 0.2 || t > base + 38 * period) continue;
    worst = std::max(worst, std::fabs(copy->transform().position().x - truth(t)));
    ++measured;
  }
  EXPECT_GT(measured, 20);
  EXPECT_LT(worst, 0.02f) << "the copy strayed from the owner's track around the set-off";
}

INSTANTIATE_TEST_SUITE_P(Starts, SyncSetOff,
                         ::testing::Values(SetOff{"just_after_a_slot", 0.004}, SetOff{"mid_slot", 0.025},
                                           SetOff{"just_before_a_slot", 0.046}),
                         [](const ::testing::TestParamInfo<SetOff>& i) { return std::string(i.param.name); });

// What the compact form costs and keeps: a place to within half of 1/256
// unit, a velocity to within half of 1/64 unit/s, the facing's sign and the
// animation state, in a handful of bytes.
TEST_F(Sync, StatesTravelCompactAndKeepWhatTheCopyNeeds) {
  struct Case {
    const char* name;
    StateSample s;
    std::size_t maxBytes;
  };
  const Case cases[] = {
      {"at rest", {{-3.3f, 1.7f, 0}, {0, 0}, 1, 0}, 7},
      {"running left", {{12.34f, -5.5f, 0}, {-7.77f, 0.01f}, -1, 1}, 11},
      {"falling far", {{0.5f, -40.2f, 0}, {0, -19.9f}, 1, 2}, 12},
      {"off the plane, odd animation", {{1, 2, 0.75f}, {0.1f, 0.2f}, 1, 200}, 14},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes b = StateSync::Encode(k.s, 1234);
    EXPECT_LE(b.size(), k.maxBytes);
    const auto d = StateSync::Decode(b);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->timeMs, 1234);
    EXPECT_LE(std::fabs(d->sample.position.x - k.s.position.x), 0.5f / 256 + 1e-6f);
    EXPECT_LE(std::fabs(d->sample.position.y - k.s.position.y), 0.5f / 256 + 1e-6f);
    EXPECT_LE(std::fabs(d->sample.position.z - k.s.position.z), 0.5f / 256 + 1e-6f);
    EXPECT_LE(std::fabs(d->sample.velocity.x - k.s.velocity.x), 0.5f / 64 + 1e-6f);
    EXPECT_LE(std::fabs(d->sample.velocity.y - k.s.velocity.y), 0.5f / 64 + 1e-6f);
    EXPECT_EQ(d->sample.facing < 0, k.s.facing < 0);
    EXPECT_EQ(d->sample.animState, k.s.animState);
  }
  // Nothing a world cannot hold comes out of the decoder.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (StateSample bad : {StateSample{{nan, 0, 0}, {}, 1, 0}, StateSample{{2e6f, 0, 0}, {}, 1, 0},
                          StateSample{{0, 0, 0}, {nan, 0}, 1, 0}})
    EXPECT_FALSE(StateSync::Decode(StateSync::Encode(bad, 1)));
}

TEST_F(Sync, StatePayloadsRoundTripAndRejectNearMisses) {
  StateSample s{{1.5f, -2.25f, 0}, {3.14f, -1}, -1, -7};
  Bytes b = StateSync::Encode(s, 65530);
  auto d = StateSync::Decode(b);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->timeMs, 65530);
  EXPECT_TRUE(d->sample.position == s.position);
  EXPECT_NEAR(d->sample.velocity.x, 3.14f, 0.01f);
  EXPECT_EQ(d->sample.animState, -7);
  Bytes longer = b;
  longer.push_back(0);
  Bytes shorter(b.begin(), b.end() - 1);
  Bytes badFlags = b;
  badFlags[2] |= 0x80;  // the reserved bit
  for (auto* bad : {&longer, &shorter, &badFlags}) EXPECT_FALSE(StateSync::Decode(*bad));
}

}  // namespace
}  // namespace qm::test
