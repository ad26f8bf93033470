/*
 * Checks that a score table survives a write and a read, and that reading refuses bytes that are
 * not a well-formed table. Several refused inputs come from Write itself, which therefore has to
 * encode entries that Read turns down.
 */
#include "net/FinalScores.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(FinalScoresTest, ATableReadsBackAsWritten) {
  const std::vector<FinalScore> table = {{0, 5}, {1, 0}, {2, 3}, {3, 2147483647}};
  EXPECT_EQ(FinalScores::Read(FinalScores::Write(table)), table);
  EXPECT_EQ(FinalScores::Read(FinalScores::Write({})), std::vector<FinalScore>{});
}

TEST(FinalScoresTest, BytesThatAreNotExactlyATableAreRefused) {
  const Bytes good = FinalScores::Write({{0, 1}, {1, 2}});
  std::vector<FinalScore> tooMany;
  // The <= gives kMaxEntries + 1 entries. Their ids are distinct and not negative, so the count
  // alone is at fault.
  for (int id = 0; id <= static_cast<int>(FinalScores::kMaxEntries); ++id) tooMany.push_back({id, 0});
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes cut(good.begin(), good.end() - 1);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"cut short", cut},
      {"bytes after the last entry", trailing},
      {"a negative player id", FinalScores::Write({{-1, 1}})},
      {"one player twice", FinalScores::Write({{1, 1}, {1, 2}})},
      {"more entries than any room holds", FinalScores::Write(tooMany)},
      {"a count with nothing behind it", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(FinalScores::Read(c.bytes).has_value());
  }
}

}  // namespace
}  // namespace qm
