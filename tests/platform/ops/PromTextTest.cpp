/*
 * Writes metrics with PromText and reads them back through ParseProm, so the checks rest on what
 * the text means rather than on its exact layout. Label escapes, histogram totals and plain
 * numbers each go through that round trip. The last test leaves the writer out and feeds the
 * reader broken text directly.
 */
#include "platform/ops/PromText.h"

#include <gtest/gtest.h>

#include "tests/platform/ops/PromParse.h"

namespace qm::ops {
namespace {

TEST(PromText, LabelValuesThatWouldBreakALineReadBackAsWritten) {
  // "} , = {" would end the label set early if quoting failed. "end\" needs its backslash doubled,
  // or it would escape the closing quote and the value would run on.
  const char* cases[] = {"plain", "with \"quotes\"", "back\\slash", "new\nline", "} , = {", "", "end\\"};
  for (const char* value : cases) {
    SCOPED_TRACE(value);
    PromText t;
    // A raw newline in the help would leave "newline." on a line of its own, which the reader
    // refuses as a bad sample name.
    t.Family("qm_test_total", "counter", "A help text with a \\ and a\nnewline.");
    t.Sample("qm_test_total", std::uint64_t{7}, {{"reason", value}, {"other", "x"}});
    const test::PromParsed p = test::ParseProm(t.Text());
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.samples.size(), 1u);
    EXPECT_EQ(p.samples[0].labels.at("reason"), value);
    EXPECT_EQ(p.samples[0].labels.at("other"), "x");
    EXPECT_EQ(p.samples[0].value, 7);
  }
}

TEST(PromText, HistogramBucketsAreCumulativeWithInfinityCountAndSum) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> counts;
    std::vector<double> buckets;  // expected cumulative, then +Inf
  };
  // Three bounds take four counts, the last for what lies above 0.1. In "spread" the counts 1, 0,
  // 2, 5 add up to 1, 1, 3, 8.
  const std::vector<double> bounds{0.001, 0.01, 0.1};
  const Case cases[] = {
      {"spread", {1, 0, 2, 5}, {1, 1, 3, 8}},
      {"none", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"all above", {0, 0, 0, 4}, {0, 0, 0, 4}},
      {"all in the first", {9, 0, 0, 0}, {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromText t;
    t.Histogram("qm_latency_seconds", "Latency.", bounds, c.counts, 1.5);
    const test::PromParsed p = test::ParseProm(t.Text());
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.types.at("qm_latency_seconds"), "histogram");
    // Labels are compared as text, so a bound must be written exactly like this; "1e-03" would not
    // be found.
    const char* les[] = {"0.001", "0.01", "0.1", "+Inf"};
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(p.Value("qm_latency_seconds_bucket", {{"le", les[i]}}), c.buckets[i]) << les[i];
    // The count must equal the +Inf bucket. The sum is passed in and not derived from the counts,
    // so it is 1.5 even with none.
    EXPECT_EQ(p.Value("qm_latency_seconds_count"), c.buckets[3]);
    EXPECT_EQ(p.Value("qm_latency_seconds_sum"), 1.5);
  }
}

TEST(PromText, ValuesReadBackExactly) {
  // The comparison is exact. With six significant digits, 123456789 would come back as 123457000.
  for (double v : {0.0, 1.0, 0.1, 1e-7, 123456789.0, -2.5}) {
    SCOPED_TRACE(v);
    PromText t;
    t.Family("qm_g", "gauge", "g");
    t.Sample("qm_g", v);
    const test::PromParsed p = test::ParseProm(t.Text());
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.Value("qm_g"), v);
  }
}

// The reader itself must refuse what a scraper refuses, or the tests above prove nothing.
TEST(PromParse, RefusesBrokenText) {
  // Each text has one flaw, so a refusal points to one rule.
  const char* cases[] = {
      "# TYPE a counter\na 1",                 // no final newline
      "# TYPE a counter\nb 1\n",               // sample outside its family
      "# TYPE a counter\na{x=\"1} 1\n",        // unterminated label
      "# TYPE a counter\na{x=\"\\q\"} 1\n",    // unknown escape
      "# TYPE a counter\na one\n",             // not a number
      "# TYPE a wibble\na 1\n",                // unknown type
      "# TYPE a counter\n# TYPE a counter\n",  // declared twice
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_NE(test::ParseProm(text).error, "");
  }
}

}  // namespace
}  // namespace qm::ops
