// Two servers in this process, one shard each, on one real redis-server:
// the directory behind real room servers and real UDP clients.
#include <gtest/gtest.h>

#include <memory>

#include "platform/fleet/RedisRoomDirectory.h"
#include "platform/multiplayer/ShardedServer.h"
#include "tests/platform/fleet/RawClient.h"
#include "tests/platform/fleet/RedisServer.h"

namespace qm::fleet {
namespace {

using test::Outcome;

// Holds one Redis, two directories and two servers. Member order matters: destruction runs
// backwards, so the servers go before the directories they point to, and Redis goes last.
class FleetServers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::RedisServerPath().empty()) GTEST_SKIP() << "redis-server is not installed (scripts/install-deps)";
    redis_ = std::make_unique<test::RedisServer>();
    ASSERT_TRUE(redis_->Start());
    for (int i = 0; i < 2; ++i) {
      RedisDirectoryOptions o;
      o.endpoint = redis_->Endpoint();
      dirs_[i] = std::make_unique<RedisRoomDirectory>(o);
      ShardedServerOptions so;
      so.shards = 1;
      // Port 0 lets the system pick a free port, so both servers can share the host. Port() reads
      // the one that was chosen.
      so.udp.port = 0;
      so.directory = dirs_[i].get();
      so.homeHost = "127.0.0.1";
      std::string error;
      servers_[i] = ShardedServer::Start(so, &error);
      ASSERT_TRUE(servers_[i]) << error;
      ASSERT_TRUE(dirs_[i]->Start(&error)) << error;
      servers_[i]->Launch();
    }
    for (auto& d : dirs_) d->RefreshNow();
    // Each server must know of both homes before a test begins, or the outcome would depend on how
    // far the refreshes had come.
    ASSERT_TRUE(test::Eventually([this] { return dirs_[0]->Stats().fleetHomes == 2 && dirs_[1]->Stats().fleetHomes == 2; }));
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed assertion in SetUp, when a server may not exist
    // yet.
    for (auto& s : servers_)
      if (s) s->Stop();
  }
  std::uint16_t Port(int i) const { return servers_[i]->Port(0); }

  std::unique_ptr<test::RedisServer> redis_;
  std::unique_ptr<RedisRoomDirectory> dirs_[2];
  std::unique_ptr<ShardedServer> servers_[2];
};

TEST_F(FleetServers, ARoomIsFoundFromEitherFrontDoorAndItsCodeIsTheFleetsOnly) {
  test::RawClient host, guest, rival, stranger;
  const Outcome made = host.Ask(Port(0), msg::CreateRoom{"FLEET", 4});
  ASSERT_EQ(made.kind, Outcome::Kind::Joined);
  EXPECT_EQ(made.port, Port(0));
  EXPECT_EQ(made.redirects, 0);
  // Asked at the second server, the guest is sent on once and ends at the port where the room
  // lives.
  const Outcome joined = guest.Ask(Port(1), msg::JoinRoom{"FLEET"});
  ASSERT_EQ(joined.kind, Outcome::Kind::Joined);
  EXPECT_EQ(joined.port, Port(0));
  EXPECT_EQ(joined.redirects, 1);
  const Outcome taken = rival.Ask(Port(1), msg::CreateRoom{"FLEET", 4});
  EXPECT_EQ(taken.kind, Outcome::Kind::Failed);
  EXPECT_EQ(taken.code, FailCode::NameTaken);
  const Outcome none = stranger.Ask(Port(1), msg::JoinRoom{"NOONE"});
  EXPECT_EQ(none.kind, Outcome::Kind::Failed);
  EXPECT_EQ(none.code, FailCode::NoSuchRoom);
  // The books are snapshots the shard takes on its own thread.
  EXPECT_TRUE(test::Eventually([this] {
    const ShardSnapshot t = servers_[0]->Total();
    return t.rooms == 1 && t.members == 2;
  }));
}

TEST_F(FleetServers, OneClientCannotFloodTheDirectory) {
  test::RawClient greedy;
  int made = 0;
  Outcome last;
  // Each create leaves the room before, so the server never holds more than one of them.
  for (int i = 0; i < 40; ++i) {
    last = greedy.Ask(Port(1), msg::CreateRoom{"G" + std::to_string(i), 4});
    if (last.kind != Outcome::Kind::Joined) break;
    ++made;
  }
  // The loop has to run past the limit to see a refusal. With a limit of 40 or more, the last
  // answer would still be Joined and the test would fail.
  EXPECT_EQ(made, ServerLimits{}.maxDirectoryAsksPerMinute);
  EXPECT_EQ(last.kind, Outcome::Kind::Failed);
  EXPECT_EQ(last.code, FailCode::Flooding);
  // Another client is served as before.
  test::RawClient other;
  // A new client with an allowance of its own, at the same server that has just refused the greedy
  // one.
  EXPECT_EQ(other.Ask(Port(1), msg::CreateRoom{"OTHER", 4}).kind, Outcome::Kind::Joined);
  EXPECT_TRUE(test::Eventually([this] { return servers_[1]->Total().counters.directoryThrottled >= 1; }));
}

}  // namespace
}  // namespace qm::fleet
