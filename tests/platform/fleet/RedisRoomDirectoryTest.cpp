/*
 * Exercises RedisRoomDirectory against a real redis-server. Several directories in one process
 * play separate servers, with Redis as the place where they learn of each other. The fixture
 * starts Redis and Make connects a directory to it. A room code is claimed, opened and later
 * released by its home, while loads and releases travel in the background. The tests therefore
 * poll with Eventually wherever one directory has to notice what another did.
 */
#include "platform/fleet/RedisRoomDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/platform/fleet/RedisServer.h"

namespace qm::fleet {
namespace {

using test::Eventually;
using Status = RoomDirectory::Status;

RoomHome Home(std::uint16_t port) { return {"10.0.0.1", port, static_cast<std::uint16_t>(port + 1)}; }

class RedisDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::RedisServerPath().empty()) GTEST_SKIP() << "redis-server is not installed (scripts/install-deps)";
    redis_ = std::make_unique<test::RedisServer>();
    ASSERT_TRUE(redis_->Start()) << "redis-server did not start";
  }
  // One value sets both the lifetime of entries and the grace for claims, so a short ttl shortens
  // the expiry tests. The spread is fixed at 1 because the load cases below depend on it.
  std::unique_ptr<RedisRoomDirectory> Make(double ttl = 15) {
    RedisDirectoryOptions o;
    o.spread = 1;
    o.endpoint = redis_->Endpoint();
    o.ttlSeconds = ttl;
    o.claimGraceSeconds = ttl;
    auto d = std::make_unique<RedisRoomDirectory>(o);
    std::string error;
    EXPECT_TRUE(d->Start(&error)) << error;
    return d;
  }
  std::unique_ptr<test::RedisServer> redis_;
};

TEST_F(RedisDirectory, ConcurrentClaimsOfOneCodeLetExactlyOneWin) {
  std::vector<std::unique_ptr<RedisRoomDirectory>> servers;
  for (int i = 0; i < 3; ++i) servers.push_back(Make());
  constexpr int kCodes = 40, kThreads = 12;
  // Sized once here, since atomics cannot be moved if the vector grows.
  std::vector<std::atomic<int>> wins(kCodes);
  std::atomic<int> unavailable{0};
  std::vector<std::thread> creators;
  for (int t = 0; t < kThreads; ++t) {
    creators.emplace_back([&, t] {
      // Twelve threads over three directories puts four on each, so claims compete within one
      // directory as well as between them.
      RedisRoomDirectory& d = *servers[static_cast<std::size_t>(t % 3)];
      for (int c = 0; c < kCodes; ++c) {
        // Every thread claims for a home of its own, so a second Ok for a code could not be the
        // same holder asking again.
        const Status s = d.Claim("C" + std::to_string(c), Home(static_cast<std::uint16_t>(1000 + t)));
        if (s == Status::Ok) wins[static_cast<std::size_t>(c)]++;
        if (s == Status::Unavailable) unavailable++;
      }
    });
  }
  for (auto& t : creators) t.join();
  // Checked first because a claim that failed for lack of Redis would otherwise look like one that
  // lost the race.
  EXPECT_EQ(unavailable.load(), 0);
  for (int c = 0; c < kCodes; ++c) EXPECT_EQ(wins[static_cast<std::size_t>(c)].load(), 1) << "code C" << c;
}

TEST_F(RedisDirectory, AnotherServerFindsTheHomeAndOnlyTheHolderReleases) {
  auto a = Make(), b = Make();
  const RoomHome ha = Home(2000), hb = Home(3000);
  ASSERT_EQ(a->Claim("ABCDE", ha), Status::Ok);
  RoomDirectory::Found f = b->Find("ABCDE");
  EXPECT_EQ(f.status, Status::Ok);
  EXPECT_EQ(f.home, ha);
  // A claimed code can be found at once, but stays pending until its holder opens it.
  EXPECT_TRUE(f.pending);
  EXPECT_EQ(b->Claim("ABCDE", hb), Status::Taken);
  EXPECT_EQ(b->Open("ABCDE", hb), Status::Taken);
  ASSERT_EQ(a->Open("ABCDE", ha), Status::Ok);
  f = b->Find("ABCDE");
  EXPECT_EQ(f.status, Status::Ok);
  EXPECT_FALSE(f.pending);
  b->Release("ABCDE", hb);  // not b's: nothing changes
  EXPECT_EQ(b->Find("NOPE1").status, Status::NotFound);
  // Release is queued, so wait until b's queue has drained. Checking the room sooner could pass
  // simply because the release had not run yet.
  EXPECT_TRUE(Eventually([&] { return b->Stats().queued == 0; }));
  EXPECT_EQ(b->Find("ABCDE").status, Status::Ok);
  a->Release("ABCDE", ha);
  EXPECT_TRUE(Eventually([&] { return b->Find("ABCDE").status == Status::NotFound; }));
  EXPECT_EQ(b->Claim("ABCDE", hb), Status::Ok);
}

TEST_F(RedisDirectory, ADeadServersRoomsAndLoadLeaveWithinItsTtl) {
  auto b = Make(2);
  const RoomHome ha = Home(2000), hb = Home(3000);
  b->ReportLoad(hb, 0, 0);
  {
    // The inner block ends this directory's life while Redis still holds its room and load.
    auto a = Make(2);
    a->ReportLoad(ha, 1, 4);
    ASSERT_EQ(a->Claim("DEAD1", ha), Status::Ok);
    ASSERT_EQ(a->Open("DEAD1", ha), Status::Ok);
    a->RefreshNow();
    b->RefreshNow();
    ASSERT_TRUE(Eventually([&] { return b->Stats().fleetHomes == 2; }));
    // Gone without a word, as after kill -9: the worker stops, nothing is withdrawn.
  }
  // Still found right after its server is gone, which shows that destruction withdrew nothing and
  // that expiry has to remove it.
  EXPECT_EQ(b->Find("DEAD1").status, Status::Ok);
  // Its keys expire on Redis's clock: well before a default 15 s would.
  ASSERT_TRUE(Eventually([&] { return b->Find("DEAD1").status == Status::NotFound; }, 2 * 2 + 2));
  b->RefreshNow();
  EXPECT_TRUE(Eventually([&] { return b->Stats().fleetHomes == 1; }));
  // With the dead home out of the fleet, b picks itself.
  EXPECT_EQ(b->PickHome(hb), hb);
}

TEST_F(RedisDirectory, NewRoomsGoToTheLeastLoadedHome) {
  auto a = Make(), b = Make();
  const RoomHome ha = Home(2000), hb = Home(3000);
  struct Case {
    const char* name;
    std::size_t roomsA, roomsB;
    RoomHome expected;  // what a picks
  };
  // With a spread of 1, a room moves only if the other home has more than one room fewer: 5
  // against 0 goes to b, while 4 against 3 stays with a.
  const Case cases[] = {
      {"b is idle", 5, 0, hb},
      {"a is idle", 0, 5, ha},
      {"a tie stays here", 3, 3, ha},
      {"within the spread stays here", 4, 3, ha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a->ReportLoad(ha, c.roomsA, c.roomsA * 4);
    b->ReportLoad(hb, c.roomsB, c.roomsB * 4);
    b->RefreshNow();
    // Each refresh of a reads what b wrote by then; b's load is there once b's counter moved.
    const std::uint64_t before = b->Stats().commands;
    ASSERT_TRUE(Eventually([&] { return b->Stats().commands > before; }));
    a->RefreshNow();
    EXPECT_TRUE(Eventually([&] {
      if (a->PickHome(ha) == c.expected) return true;
      // The previous refresh may have read Redis before b's load arrived, so each failed try asks
      // for another.
      a->RefreshNow();
      return false;
    }));
  }
  // Claims for another home count at once, so a burst spreads.
  a->ReportLoad(ha, 2, 8);
  b->ReportLoad(hb, 0, 0);
  b->RefreshNow();
  ASSERT_TRUE(Eventually([&] {
    if (a->PickHome(ha) == hb) return true;
    a->RefreshNow();
    return false;
  }));
  ASSERT_EQ(a->Claim("SPRD1", hb), Status::Ok);
  // Before the claim it was 2 rooms against 0, which favoured b. The claim makes it 2 against 1,
  // within the spread, so a keeps the next room without a refresh in between.
  EXPECT_EQ(a->PickHome(ha), ha);
}

TEST_F(RedisDirectory, WhileRedisIsDownCallsAnswerUnavailableAndEverythingComesBack) {
  auto a = Make(3), b = Make(3);
  const RoomHome ha = Home(2000), hb = Home(3000);
  a->ReportLoad(ha, 1, 2);
  ASSERT_EQ(a->Claim("KEEP1", ha), Status::Ok);
  ASSERT_EQ(a->Open("KEEP1", ha), Status::Ok);
  ASSERT_EQ(b->Find("KEEP1").status, Status::Ok);  // b's serving link is open, and idle from now on
  redis_->Stop();
  // The first call finds out (within its timeout); from then on none waits.
  a->Claim("LOST1", ha);
  EXPECT_TRUE(Eventually([&] { return !a->Stats().up; }, 5));
  // Made once the directory knows that Redis is down, so it is answered without waiting for a
  // timeout.
  EXPECT_EQ(a->Claim("LOST2", ha), Status::Unavailable);
  EXPECT_EQ(a->Find("KEEP1").status, Status::Unavailable);
  // No home is offered at all, not even its own, because a room placed now could not be
  // registered.
  EXPECT_FALSE(a->PickHome(ha).has_value());
  EXPECT_NE(a->LastError().find("unreachable"), std::string::npos) << a->LastError();
  // Home(9) does not hold KEEP1, so this release cannot take the room away even if it is carried
  // out once Redis is back.
  a->Release("KEEP1", Home(9));  // queued, harmless, not a crash

  // A restarted Redis remembers nothing; the server puts its room back.
  ASSERT_TRUE(redis_->Start());
  ASSERT_TRUE(Eventually([&] { return a->Stats().up && b->Stats().up; }, 15));
  // The first call after the restart works, though its old connection is dead.
  EXPECT_EQ(b->Claim("NEW01", hb), Status::Ok);
  a->RefreshNow();
  EXPECT_TRUE(Eventually([&] {
    const auto f = b->Find("KEEP1");
    return f.status == Status::Ok && f.home == ha;
  }));
  // The restored entry protects the code again, as it did before the outage.
  EXPECT_EQ(b->Claim("KEEP1", hb), Status::Taken);
  EXPECT_GE(a->Stats().reconnects, 1u);
}

TEST_F(RedisDirectory, HomesReadFromRedisAreCheckedAsOutsideInput) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The accepted form is a host, a port from 1 to 65535 and a second port that may be 0. Refused
  // are a zero or oversized first port, a missing, non-numeric or extra field, an empty host and a
  // control character in the host.
  const Case cases[] = {
      {"10.0.0.1 27960 27961", true}, {"play.example.org 1 0", true}, {"- 27960 0", true},
      {"10.0.0.1 0 0", false},        {"10.0.0.1 70000 0", false},    {"10.0.0.1 27960", false},
      {"10.0.0.1 27960 x", false},    {" 27960 0", false},            {"a\x01 1 0", false},
      {"10.0.0.1 27960 0 extra", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RedisRoomDirectory::DecodeHome(c.text).has_value(), c.ok);
  }
  EXPECT_EQ(RedisRoomDirectory::DecodeHome(RedisRoomDirectory::EncodeHome(Home(5))), Home(5));
  // A foreign or damaged entry reads as no room, never as a place to send players.
  auto a = Make();
  // Writes past the directory, which would not store such values itself.
  RedisLink raw(redis_->Endpoint());
  std::string error;
  for (const char* v : {"open", "open nonsense", "gone 10.0.0.1 1 0", ""}) {
    SCOPED_TRACE(v);
    // The key has to be the one that Find looks up for BAD01, or NotFound would come back for the
    // wrong reason.
    ASSERT_TRUE(raw.Call({"SET", "qm:room:BAD01", v}, &error)) << error;
    EXPECT_EQ(a->Find("BAD01").status, Status::NotFound);
  }
}

TEST(RedisDirectoryAuth, APasswordFromTheCallerIsUsedAndNeverRepeated) {
  if (test::RedisServerPath().empty()) GTEST_SKIP() << "redis-server is not installed (scripts/install-deps)";
  test::RedisServer redis("s3cret-pass");
  ASSERT_TRUE(redis.Start());
  RedisDirectoryOptions o;
  o.endpoint = redis.Endpoint();
  RedisRoomDirectory good(o);
  std::string error;
  EXPECT_TRUE(good.Start(&error)) << error;
  EXPECT_EQ(good.Claim("AUTH1", Home(1)), Status::Ok);
  o.endpoint.password = "wrong-guess";
  RedisRoomDirectory bad(o);
  EXPECT_FALSE(bad.Start(&error));
  // The reason for a refusal may be logged, so neither the returned error nor LastError may
  // contain the password that was tried.
  EXPECT_EQ(error.find("wrong-guess"), std::string::npos) << error;
  EXPECT_EQ(bad.LastError().find("wrong-guess"), std::string::npos);
  o.endpoint.password.clear();
  RedisRoomDirectory none(o);
  EXPECT_FALSE(none.Start(&error));
  // A directory whose Start failed can still be called and answers Unavailable.
  EXPECT_EQ(none.Claim("AUTH2", Home(1)), Status::Unavailable);
}

}  // namespace
}  // namespace qm::fleet
