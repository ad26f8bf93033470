// Seats that outlive a lost link, in virtual time: three members call each
// other all along while one (or two) of them is cut off; a member whose
// link comes back within the seat's time to live is back in the room with
// its actor number, its objects and every call it missed, applied once and
// in order; past it the member has left as a leaver leaves.
#include <gtest/gtest.h>

#include <map>

#include "tests/common/RawPeer.h"
#include "tests/platform/multiplayer/RoomFixture.h"

namespace qm::test {
namespace {

// ENet gives up on a silent peer after 5 s at the soonest.
constexpr double kLinkTimeout = 5;
constexpr int kFps = 60;

class Seats : public RoomFixture {
 protected:
  Seats() : RoomFixture(MemoryNetworkOptions{.delay = 0.02, .jitter = 0.01, .seed = 5, .linkTimeout = kLinkTimeout}) {}

  void SetUp() override {
    for (const char* name : {"Ann", "Bob", "Cid"}) AddClient(name, "1.0", true, name);
    MakeRoom();  // Ann is the master client
    for (auto& c : clients) actors.push_back(c->net->LocalActor());
  }

  std::string Host(std::size_t i) const { return clients[i]->world->Name(); }

  // Steps `seconds`; every few frames each member in the room calls the
  // others through the scene view, and now and then one member alone.
  void Play(double seconds) {
    for (int f = 0; f < static_cast<int>(seconds * kFps); ++f) {
      Step();
      if (++frame % 5) continue;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& c = *clients[i];
        if (!c.net->InRoom()) continue;
        In(c, [&] {
          NetworkView* v = c.ManagerRecorder()->netView;
          v->Rpc("Ping", RpcTarget::Others, pings[i]++);
          if (frame % 15 == 0) {
            const std::size_t to = (i + 1 + frame / 15 % 2) % clients.size();
            v->RpcTo(actors[to], "Hit", Bytes{static_cast<std::uint8_t>(hits[i][to]++)});
          }
        });
      }
    }
  }

  // What `receiver` applied from each sender: every Ping from 0 up and
  // every Hit meant for it, once each and in order; and the tallies agree.
  void ExpectEveryCallOnceInOrder(std::size_t receiver) {
    SCOPED_TRACE("receiver " + Host(receiver));
    std::map<std::int32_t, std::int32_t> nextPing, nextHit;
    for (const CallRecord& call : clients[receiver]->ManagerRecorder()->calls) {
      if (call.method == "Ping") {
        ASSERT_EQ(std::get<std::int32_t>(call.args[0]), nextPing[call.sender]++) << "from actor " << call.sender;
      } else if (call.method == "Hit") {
        ASSERT_EQ(std::get<Bytes>(call.args[0])[0], static_cast<std::uint8_t>(nextHit[call.sender]++))
            << "from actor " << call.sender;
      }
    }
    for (std::size_t s = 0; s < clients.size(); ++s) {
      if (s == receiver) continue;
      EXPECT_EQ(nextPing[actors[s]], pings[s]) << "pings from " << Host(s);
      EXPECT_EQ(nextHit[actors[s]], hits[s][receiver]) << "hits from " << Host(s);
      const auto& sent = TalliesOf(*clients[s]->net).sentTo;
      const auto& got = TalliesOf(*clients[receiver]->net).receivedFrom;
      ASSERT_TRUE(sent.count(actors[receiver]) && got.count(actors[s]));
      EXPECT_TRUE(sent.at(actors[receiver]) == got.at(actors[s])) << "tallies from " << Host(s);
    }
  }

  int Count(const Client& c, const std::string& note) const {
    return static_cast<int>(std::count(c.notes.begin(), c.notes.end(), note));
  }

  std::vector<std::int32_t> actors;
  std::vector<std::int32_t> pings = std::vector<std::int32_t>(3, 0);
  std::vector<std::vector<int>> hits = std::vector<std::vector<int>>(3, std::vector<int>(3, 0));
  int frame = 0;
};

TEST_F(Seats, ACutWithinTheTimeToLiveIsRiddenOutWithEveryMissedCallReplayed) {
  struct Case {
    const char* label;
    std::vector<std::size_t> cut;  // by client index; 0 is the master
    double seconds;
    std::size_t masterAfter;       // the master client once the cut began
  };
  const Case cases[] = {
      {"15 s, a member", {2}, 15, 0},
      {"45 s, a member", {2}, 45, 0},
      {"15 s, the master", {0}, 15, 1},
      {"45 s, the master", {0}, 45, 1},
      {"15 s, the master and a member at once", {0, 1}, 15, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    clients.clear();
    actors.clear();
    pings.assign(3, 0);
    hits.assign(3, std::vector<int>(3, 0));
    SetUp();
    const ServerCounters before = server.Counters();
    // An object of each cut member stays with it through the cut.
    std::vector<std::int32_t> things;
    for (std::size_t i : k.cut) things.push_back(MakeThing(*clients[i]));
    Play(2);
    for (std::size_t i : k.cut) network.Cut(Host(i), true);
    Play(kLinkTimeout + 1);
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& c = *clients[i];
      const bool isCut = std::find(k.cut.begin(), k.cut.end(), i) != k.cut.end();
      if (isCut) {
        EXPECT_TRUE(c.Saw("disconnected:retry:seat")) << Host(i);
        EXPECT_TRUE(c.net->Resuming());
        EXPECT_FALSE(c.net->InRoom());
        // What others own stays theirs while it waits to take its seat back.
        In(c, [&] {
          EXPECT_EQ(c.ManagerRecorder()->netView->IsMine(), i == 0) << Host(i);
          for (std::size_t t = 0; t < things.size(); ++t)
            EXPECT_EQ(c.net->FindView(things[t])->IsMine(), k.cut[t] == i) << Host(i);
        });
        continue;
      }
      for (std::size_t j : k.cut) EXPECT_EQ(Count(c, "memberInactive:" + std::to_string(actors[j])), 1) << Host(i);
      EXPECT_EQ(c.net->Members().size(), 3u) << "inactive members stay in the roster";
      EXPECT_EQ(c.net->MasterActor(), actors[k.masterAfter]) << "the master role passed at once";
      for (std::size_t t = 0; t < things.size(); ++t) EXPECT_NE(c.net->FindView(things[t]), nullptr);
    }
    EXPECT_EQ(server.Counters().seatsKept - before.seatsKept, k.cut.size());
    Play(k.seconds - kLinkTimeout - 1);
    for (std::size_t i : k.cut) network.Cut(Host(i), false);
    // Back within the next try: the back-off stops at 8 s, and a try
    // that started inside the cut fails after the link timeout.
    ASSERT_TRUE(StepUntil([&] {
      for (std::size_t i : k.cut)
        if (!clients[i]->net->InRoom()) return false;
      return true;
    }, static_cast<int>((8 + kLinkTimeout + 1) * kFps)));
    Play(3);
    Step(kFps);  // the last calls land

    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& c = *clients[i];
      SCOPED_TRACE(Host(i));
      EXPECT_EQ(c.net->LocalActor(), actors[i]);
      EXPECT_EQ(c.net->Members().size(), 3u);
      EXPECT_EQ(c.net->Roster().InactiveCount(), 0u);
      // A master that resumes is an ordinary member.
      EXPECT_EQ(c.net->MasterActor(), actors[k.masterAfter]);
      for (std::size_t j : k.cut) {
        EXPECT_EQ(Count(c, "memberLeft:" + std::to_string(actors[j])), 0);
        if (j != i) {
          EXPECT_EQ(Count(c, "memberResumed:" + std::to_string(actors[j])), 1);
        }
      }
      for (std::int32_t id : things) EXPECT_NE(c.net->FindView(id), nullptr);
      ExpectEveryCallOnceInOrder(i);
    }
    for (std::size_t i : k.cut) {
      EXPECT_EQ(Count(*clients[i], "resumed"), 1);
      EXPECT_EQ(Count(*clients[i], "joined"), 1) << "resumed, not joined again";
      ASSERT_TRUE(clients[i]->net->Seat().has_value());
    }
    EXPECT_EQ(server.Counters().seatsResumed - before.seatsResumed, k.cut.size());
    EXPECT_EQ(server.InactiveSeatCount(), 0u);
    EXPECT_EQ(server.CheckConsistency(), "");
  }
}

TEST_F(Seats, ACutPastTheTimeToLiveLeavesAsALeaverDoesAndTheClientIsToldOnce) {
  Client& cut = *clients[2];
  const std::int32_t thing = MakeThing(cut);
  Play(2);
  network.Cut(Host(2), true);
  Play(kLinkTimeout + kDefaultSeatTtl + 1);
  for (std::size_t i = 0; i < 2; ++i) {
    Client& c = *clients[i];
    EXPECT_EQ(Count(c, "memberInactive:" + std::to_string(actors[2])), 1);
    EXPECT_EQ(Count(c, "memberLeft:" + std::to_string(actors[2])), 1);
    EXPECT_EQ(c.net->Members().size(), 2u);
    EXPECT_EQ(c.net->FindView(thing), nullptr) << "its objects went with it";
  }
  EXPECT_EQ(server.Counters().seatsExpired, 1u);
  // The client gave the seat up too: no room, no seat to store.
  EXPECT_EQ(Count(cut, "resumeFailed:" + std::to_string(static_cast<int>(FailCode::SeatEnded))), 1);
  EXPECT_FALSE(cut.net->Resuming());
  EXPECT_FALSE(cut.net->Seat().has_value());
  EXPECT_EQ(cut.net->FindView(thing), nullptr);
  network.Cut(Host(2), false);
  ASSERT_TRUE(StepUntil([&] { return cut.net->IsConnected(); }, static_cast<int>((8 + kLinkTimeout + 1) * kFps)));
  Play(1);
  EXPECT_FALSE(cut.net->InRoom());
  EXPECT_EQ(Count(cut, "resumeFailed:" + std::to_string(static_cast<int>(FailCode::SeatEnded))), 1);
  EXPECT_EQ(server.CheckConsistency(), "");
}

TEST_F(Seats, AMemberThatQuitsOrLeavesKeepsNoSeat) {
  Client& b = *clients[1];
  In(b, [&] { b.net->LeaveRoom(); });
  EXPECT_FALSE(b.net->Seat().has_value());
  Client& c = *clients[2];
  In(c, [&] { c.net->Disconnect(); });
  Play(1);
  EXPECT_EQ(server.InactiveSeatCount(), 0u);
  EXPECT_EQ(clients[0]->net->Members().size(), 1u);
  EXPECT_EQ(Count(*clients[0], "memberInactive:" + std::to_string(actors[2])), 0);
}

// After a restart the client has nothing to replay into: it takes its seat
// back with the stored ticket and gets the room afresh, its own objects too.
TEST_F(Seats, AStoredSeatIsTakenBackAfterARestartWithTheRoomSentAfresh) {
  Client& old = *clients[2];
  const std::int32_t thing = MakeThing(old);
  Play(1);
  const std::string line = old.net->Seat()->Encode();
  network.Cut(Host(2), true);
  Play(kLinkTimeout + 1);
  clients.pop_back();  // the process died

  Client& again = AddClient("Cid", "1.0", true, "Cid2");
  ASSERT_TRUE(Connected(again));
  const std::optional<SeatTicket> ticket = SeatTicket::Decode(line);
  ASSERT_TRUE(ticket.has_value());
  again.net->ResumeSeat(*ticket);
  ASSERT_TRUE(StepUntil([&] { return again.net->InRoom(); }));
  Play(1);
  EXPECT_EQ(again.net->LocalActor(), actors[2]);
  EXPECT_EQ(again.net->Members().size(), 3u);
  EXPECT_EQ(Count(again, "resumed"), 1);
  NetworkView* v = again.net->FindView(thing);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->IsMine());
  EXPECT_EQ(Count(*clients[0], "memberResumed:" + std::to_string(actors[2])), 1);
  EXPECT_NE(again.net->Seat()->token, ticket->token) << "a seat's token is good for one resume";
}

// The master calls while a member is cut off, then leaves for good; on the
// resume each missed call meets the master who made it (a game checks
// master-only calls against that), and the master of now comes after.
TEST_F(Seats, ReplayedCallsMeetTheMasterOfTheirTime) {
  Client& cid = *clients[2];
  std::vector<std::pair<std::int32_t, std::int32_t>> senderAndMaster;
  Recorder* rec = cid.ManagerRecorder();
  rec->onCall = [&](const std::string& method) {
    if (method == "Ping") senderAndMaster.emplace_back(rec->calls.back().sender, cid.net->MasterActor());
  };
  Play(1);
  network.Cut(Host(2), true);
  Play(kLinkTimeout + 2);
  In(*clients[0], [&] { clients[0]->net->LeaveRoom(); });
  Play(1);
  network.Cut(Host(2), false);
  ASSERT_TRUE(StepUntil([&] { return cid.net->InRoom(); }, static_cast<int>((8 + kLinkTimeout + 1) * kFps)));
  Play(1);
  Step(kFps);
  ASSERT_EQ(Count(cid, "resumed"), 1);
  int fromAnn = 0;
  for (auto [sender, master] : senderAndMaster)
    if (sender == actors[0]) {
      ++fromAnn;
      EXPECT_EQ(master, actors[0]) << "call " << fromAnn << " from the master that left";
    }
  EXPECT_EQ(fromAnn, pings[0]);
  EXPECT_EQ(cid.net->MasterActor(), actors[1]);
}

TEST(SeatTicket, OneLineOfTheStoredSettingsAndNothingElse) {
  const SeatTicket t{"AB CD", 17, "00ff"};
  const auto back = SeatTicket::Decode(t.Encode());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->room, "AB CD");
  EXPECT_EQ(back->actor, 17);
  EXPECT_EQ(back->token, "00ff");
  for (const char* bad : {"", "17", "17 00ff", "x 00ff ROOM", "0 00ff ROOM", "99999 00ff ROOM", "17 00FG ROOM",
                          "17  ROOM", "-3 00ff ROOM"})
    EXPECT_FALSE(SeatTicket::Decode(bad).has_value()) << bad;
}

// Someone who is not the seat's member: refused, counted, and throttled
// like a guesser of room codes.
TEST_F(Seats, AResumeWithAWrongReusedOrAnothersTokenIsRefusedAndCounted) {
  Client& b = *clients[1];
  Client& c = *clients[2];
  const SeatTicket cSeat = *c.net->Seat();
  const SeatTicket bSeat = *b.net->Seat();
  network.Cut(Host(2), true);
  Play(kLinkTimeout + 1);
  ASSERT_EQ(server.InactiveSeatCount(), 1u);

  std::string flipped = cSeat.token;
  flipped[0] = flipped[0] == '0' ? '1' : '0';
  struct Case {
    const char* label;
    msg::Resume resume;
    FailCode code;
  };
  const Case cases[] = {
      {"a wrong token", {cSeat.room, cSeat.actor, flipped, 0, true}, FailCode::NoSeat},
      {"another member's token", {cSeat.room, cSeat.actor, bSeat.token, 0, true}, FailCode::NoSeat},
      {"no token", {cSeat.room, cSeat.actor, "", 0, true}, FailCode::NoSeat},
      {"a seat never given", {cSeat.room, 9, cSeat.token, 0, true}, FailCode::NoSeat},
      {"another room", {"ZZZZZ", cSeat.actor, cSeat.token, 0, true}, FailCode::NoSeat},
      {"a replay from beyond what was sent", {cSeat.room, cSeat.actor, cSeat.token, 1u << 30, false}, FailCode::SeatEnded},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    RawPeer thief(network);
    thief.Send(msg::Hello{"1.0", "Mallory"});
    Step(12);
    const std::uint64_t refused = server.Counters().resumesRefused;
    thief.Send(k.resume);
    Step(12);
    const msg::ResumeFailed* f = thief.Last<msg::ResumeFailed>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->code, k.code);
    EXPECT_EQ(thief.Last<msg::Resumed>(), nullptr);
    EXPECT_EQ(server.Counters().resumesRefused, refused + 1);
    EXPECT_EQ(server.InactiveSeatCount(), 1u) << "the seat is still there for its member";
  }
  // The member itself gets it back, once: the token it used is spent.
  network.Cut(Host(2), false);
  ASSERT_TRUE(StepUntil([&] { return c.net->InRoom(); }, static_cast<int>((8 + kLinkTimeout + 1) * kFps)));
  RawPeer late(network);
  late.Send(msg::Hello{"1.0", "Mallory"});
  Step(12);
  late.Send(msg::Resume{cSeat.room, cSeat.actor, cSeat.token, 0, true});
  Step(12);
  ASSERT_NE(late.Last<msg::ResumeFailed>(), nullptr) << "a reused token";
  EXPECT_TRUE(c.net->InRoom());
  EXPECT_EQ(server.CheckConsistency(), "");
}

TEST_F(Seats, AFloodOfResumeAttemptsIsThrottledLikeJoinGuessing) {
  network.Cut(Host(2), true);
  Play(kLinkTimeout + 1);
  const SeatTicket seat = *clients[2]->net->Seat();
  RawPeer guesser(network);
  guesser.Send(msg::Hello{"1.0", "Mallory"});
  Step(12);
  for (int i = 0; i < 50; ++i) {
    char token[33];
    std::snprintf(token, sizeof token, "%032x", i);
    guesser.Send(msg::Resume{seat.room, seat.actor, token, 0, true});
  }
  // The right token, after the flood, within the minute: refused as well.
  guesser.Send(msg::Resume{seat.room, seat.actor, seat.token, 0, true});
  Step(12);
  EXPECT_GE(server.Counters().resumesThrottled, 40u);
  EXPECT_EQ(guesser.Last<msg::Resumed>(), nullptr);
  EXPECT_EQ(server.InactiveSeatCount(), 1u);
}

// Past what the server keeps for a seat, the seat is given up, and the
// member hears why when it comes back.
class SeatReplay : public RoomFixture {
 protected:
  static ServerLimits SmallReplay() {
    ServerLimits l;
    l.maxReplayMessages = 50;
    return l;
  }
  SeatReplay() : RoomFixture(MemoryNetworkOptions{.linkTimeout = kLinkTimeout}, SmallReplay()) {}
};

TEST_F(SeatReplay, MoreMissedThanTheBoundGivesTheSeatUpWithTheReason) {
  Client& a = AddClient("Ann", "1.0", true, "Ann");
  Client& b = AddClient("Bob", "1.0", true, "Bob");
  MakeRoom();
  const std::int32_t bActor = b.net->LocalActor();
  const SeatTicket seat = *b.net->Seat();
  network.Cut("Bob", true);
  Step(static_cast<int>((kLinkTimeout + 1) * kFps));
  for (int i = 0; i < 60; ++i) {
    In(a, [&] { a.ManagerRecorder()->netView->Rpc("Ping", RpcTarget::Others, i); });
    Step();
  }
  EXPECT_EQ(server.Counters().seatsOverflowed, 1u);
  EXPECT_TRUE(a.Saw("memberLeft:" + std::to_string(bActor)));
  RawPeer back(network);
  back.Send(msg::Hello{"1.0", "Bob"});
  Step(12);
  back.Send(msg::Resume{seat.room, bActor, seat.token, 0, false});
  Step(12);
  const msg::ResumeFailed* f = back.Last<msg::ResumeFailed>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->code, FailCode::SeatEnded);
  EXPECT_NE(f->message.find("missed more than the server keeps"), std::string::npos) << f->message;
}

}  // namespace
}  // namespace qm::test
