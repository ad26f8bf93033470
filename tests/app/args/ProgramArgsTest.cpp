/*
 * Checks how command-line values are parsed and how a bad one is reported. Number signals a
 * refusal with an empty optional, while ParseHostPort and ParseSize return false and hand their
 * results back through references. Bad and Exit share one message format and exit code 2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "app/args/ProgramArgs.h"

namespace qm::args {
namespace {

TEST(ProgramArgs, NumbersAreTheWholeTextWithinTheirRange) {
  struct Case {
    const char* text;
    std::optional<long> expected;
  } cases[] = {
      {"1", 1},      {"4", 4},    {"0", std::nullopt},  {"5", std::nullopt}, {"", std::nullopt},
      {"3x", std::nullopt}, {" 3", std::nullopt}, {"-1", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  // Both limits are inclusive: with 1 to 4, the texts 1 and 4 pass while 0 and 5 are refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Number<long>(c.text, 1, 4), c.expected);
  }
  EXPECT_EQ(Number<std::int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(Number<std::int32_t>("2147483648"), std::nullopt);
  EXPECT_EQ(Number<float>("0.5", 0, 86400), 0.5f);
  // NaN is neither below 0 nor above 86400, so a plain comparison with the limits would not catch
  // it.
  EXPECT_EQ(Number<float>("nan", 0, 86400), std::nullopt);
  EXPECT_EQ(Number<float>("86400.5", 0, 86400), std::nullopt);
  // Unbounded, a float keeps what the wire may carry.
  ASSERT_TRUE(Number<float>("nan").has_value());
  // NaN never equals itself, so isnan is needed here.
  EXPECT_TRUE(std::isnan(*Number<float>("nan")));
}

TEST(ProgramArgs, HostPortAndSize) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"127.0.0.1:27960", true, "127.0.0.1", 27960},
      {"::1:9", true, "::1", 9},
      {"h:65535", true, "h", 65535},
      {"h:0", false, "", 0},
      {"h:65536", false, "", 0},
      {"h:", false, "", 0},
      {":80", false, "", 0},
      {"h", false, "", 0},
      {"h:80x", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string host;
    std::uint16_t port = 0;
    ASSERT_EQ(ParseHostPort(c.text, host, port), c.ok);
    // The outputs are checked only on success. The host ends at the last colon, so "::1:9" gives
    // "::1" and 9.
    if (c.ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
  int w = 0, h = 0;
  EXPECT_TRUE(ParseSize("640x480", 16, 8192, w, h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_FALSE(ParseSize("15x480", 16, 8192, w, h));
  EXPECT_FALSE(ParseSize("640x", 16, 8192, w, h));
  EXPECT_FALSE(ParseSize("640", 16, 8192, w, h));
}

TEST(ProgramArgs, ABadArgumentIsOneLineAndExitCodeTwo) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Bad("quillmarch-x", "--port takes 1 to 65535"), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillmarch-x: --port takes 1 to 65535 (see --help)\n");
  // Exit ends the process, so it runs as a death test in a child process.
  EXPECT_EXIT(Exit("quillmarch-x", "no"), testing::ExitedWithCode(2), "^quillmarch-x: no \\(see --help\\)\n$");
}

}  // namespace
}  // namespace qm::args
