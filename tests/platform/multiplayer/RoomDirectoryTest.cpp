// The in-process room directory's books: one home per code, claims that
// lapse when their creator never arrives, and where new rooms go.
#include <gtest/gtest.h>

#include <thread>

#include "platform/multiplayer/RoomDirectory.h"

namespace qm::test {
namespace {

using Status = RoomDirectory::Status;
// The homes differ just in their second field, so the comparisons in these tests rest on equality
// taking that field into account.
const RoomHome kA{"", 1000, 0}, kB{"", 1001, 0}, kC{"", 1002, 0};

TEST(RoomDirectory, ACodeHasOneHomeFromClaimToRelease) {
  LocalRoomDirectory d;
  for (const RoomHome& h : {kA, kB, kC}) d.AddHome(h);
  struct Step {
    const char* what;
    Status status;
  };
  // A braced list is evaluated from left to right, so these calls run in row order on one
  // directory before the first check. Moving a row changes the results of those after it.
  const Step steps[] = {
      {"B claims", d.Claim("ABCDE", kB)},
      {"A claims the same code", d.Claim("ABCDE", kA)},
      {"A opens it", d.Open("ABCDE", kA)},
      {"B opens it", d.Open("ABCDE", kB)},
      {"C claims it once open", d.Claim("ABCDE", kC)},
  };
  // Matched to the steps by index. B claims first, so A can neither claim nor open the code, and
  // B's opening it does not free it for C.
  const Status want[] = {Status::Ok, Status::Taken, Status::Taken, Status::Ok, Status::Taken};
  for (std::size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(steps[i].status, want[i]) << steps[i].what;
  RoomDirectory::Found f = d.Find("ABCDE");
  EXPECT_EQ(f.status, Status::Ok);
  EXPECT_EQ(f.home, kB);
  EXPECT_FALSE(f.pending);
  d.Release("ABCDE", kA);  // not A's to release
  EXPECT_EQ(d.Find("ABCDE").status, Status::Ok);
  d.Release("ABCDE", kB);
  EXPECT_EQ(d.Find("ABCDE").status, Status::NotFound);
  // Once released, the code can go to a home that never held it.
  EXPECT_EQ(d.Claim("ABCDE", kC), Status::Ok);
}

TEST(RoomDirectory, AClaimNobodyOpensLapsesAndAnOpenedOneStays) {
  // A claim lives 30 ms here, measured in real time, so the checks before the sleep have to come
  // promptly.
  LocalRoomDirectory d(std::chrono::milliseconds(30));
  d.AddHome(kA);
  d.AddHome(kB);
  ASSERT_EQ(d.Claim("GONE1", kA), Status::Ok);
  // Both codes are claimed alike; being opened is the one difference between them.
  ASSERT_EQ(d.Claim("KEPT1", kA), Status::Ok);
  ASSERT_EQ(d.Open("KEPT1", kA), Status::Ok);
  EXPECT_TRUE(d.Find("GONE1").pending);
  // A pending claim weighs on its home until it lapses.
  EXPECT_EQ(d.PickHome(kA), kB);
  // Twice the lifetime, so the unopened claim has surely run out.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(d.Find("GONE1").status, Status::NotFound);
  EXPECT_EQ(d.Claim("GONE1", kB), Status::Ok) << "a lapsed code is free again";
  EXPECT_EQ(d.Find("KEPT1").home, kA);
}

TEST(RoomDirectory, NewRoomsGoToTheLeastLoadedHomeWithinTheSpread) {
  struct Case {
    std::size_t spread;
    std::size_t roomsA, roomsB;
    RoomHome picked;  // asked by A
  };
  // A room leaves A when A has more rooms than B by more than the spread. With a spread of 8, 8
  // against 0 stays and 9 against 0 goes to B.
  const Case cases[] = {
      {0, 0, 0, kA},  // a tie stays home
      {0, 1, 0, kB},
      {0, 0, 1, kA},
      {8, 8, 0, kA},  // within the spread: no redirect
      {8, 9, 0, kB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("spread " + std::to_string(c.spread) + ", rooms " + std::to_string(c.roomsA) + "/" +
                 std::to_string(c.roomsB));
    // Each row gets its own directory, so no load carries over.
    LocalRoomDirectory d(std::chrono::seconds(15), c.spread);
    d.AddHome(kA);
    d.AddHome(kB);
    // The last figure is four per room for both homes, so it ranks them the same way as the room
    // count.
    d.ReportLoad(kA, c.roomsA, 4 * c.roomsA);
    d.ReportLoad(kB, c.roomsB, 4 * c.roomsB);
    EXPECT_EQ(d.PickHome(kA), c.picked);
  }
}

TEST(RoomDirectory, AWithdrawnHomeLosesItsCodesAndTakesNoNewRooms) {
  LocalRoomDirectory d;
  d.AddHome(kA);
  d.AddHome(kB);
  ASSERT_EQ(d.Claim("ROOMA", kA), Status::Ok);
  ASSERT_EQ(d.Open("ROOMA", kA), Status::Ok);
  ASSERT_EQ(d.Claim("ROOMB", kB), Status::Ok);
  // A high load on B shows that it is later picked for being the one home left, not for being
  // idle.
  d.ReportLoad(kB, 50, 200);
  // A's code goes although it was opened, while B's stays although it is just claimed.
  d.Withdraw(kA);
  EXPECT_EQ(d.Find("ROOMA").status, Status::NotFound);
  EXPECT_EQ(d.Find("ROOMB").home, kB);
  EXPECT_EQ(d.PickHome(kB), kB) << "the only home left, however loaded";
  EXPECT_EQ(d.CodeCount(), 1u);
}

// Creators on several threads race for the same codes: each code is won once.
TEST(RoomDirectory, ConcurrentClaimsWinEachCodeOnce) {
  LocalRoomDirectory d;
  const RoomHome homes[] = {kA, kB, kC};
  // The homes are all added before a thread starts, so the threads contend over claims alone.
  for (const RoomHome& h : homes) d.AddHome(h);
  std::atomic<int> won{0};
  std::vector<std::thread> ts;
  for (const RoomHome& h : homes)
    ts.emplace_back([&d, &won, h] {
      // Each thread walks the same codes, C0 to C499, in the same order, which makes them meet
      // often. The comparison yields 1 for a win and 0 otherwise.
      for (int i = 0; i < 500; ++i) won += d.Claim("C" + std::to_string(i), h) == Status::Ok;
    });
  // The threads use the directory and the counter by reference, so they must end before either is
  // read or destroyed.
  for (auto& t : ts) t.join();
  // Of 1500 attempts, 500 may win. The sum alone could hide a code won twice beside one not won at
  // all; the code count below rules that out.
  EXPECT_EQ(won.load(), 500);
  EXPECT_EQ(d.CodeCount(), 500u);
}

}  // namespace
}  // namespace qm::test
