#include <gtest/gtest.h>

#include <string>

#include "platform/multiplayer/NetClient.h"

namespace qm {
namespace {

CallTally Calls(int n, int first = 0) {
  CallTally t;
  for (int i = first; i < first + n; ++i) t.Add(i % 7, i % 2 ? "Hit" : "CastSpell", NetArgs{std::int32_t{i}});
  return t;
}

TEST(CallTallyTest, ASenderCanTellWhetherAReceiversShorterTallyIsAPrefixOfWhatItSent) {
  const CallTally sent = Calls(50);
  for (int n : {50, 49, 30, 18}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(sent.DigestAt(n).has_value());
    EXPECT_EQ(*sent.DigestAt(n), Calls(n).digest);
  }
  // Further back than the history, or beyond what was sent: unknown.
  EXPECT_FALSE(sent.DigestAt(50 - CallTally::kHistory - 1).has_value());
  EXPECT_FALSE(sent.DigestAt(51).has_value());
  // The same count in another order is not a prefix of it.
  CallTally swapped;
  swapped.Add(1, "Hit", NetArgs{std::int32_t{1}});
  swapped.Add(0, "CastSpell", NetArgs{std::int32_t{0}});
  EXPECT_NE(*sent.DigestAt(2), swapped.digest);
  EXPECT_EQ(Calls(0).DigestAt(0), std::optional<std::uint64_t>(0));
}

}  // namespace
}  // namespace qm
