/*
 * Checks that records appended to one WebSocket message are read back in order with channel and
 * payload, and that a malformed message is refused as a whole.
 */
#include "platform/multiplayer/WebSocketFrame.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(WebSocketFrame, RecordsComeBackInOrderWithTheirChannels) {
  std::vector<std::uint8_t> message;
  // The sizes sit at both ends of the allowed range: b has no payload and c is exactly
  // kMaxPacketBytes long.
  const auto a = Bytes("join"), b = Bytes(""), c = std::vector<std::uint8_t>(kMaxPacketBytes, 7);
  AppendWebSocketRecord(message, Channel::Reliable, a);
  AppendWebSocketRecord(message, Channel::Unreliable, b);
  AppendWebSocketRecord(message, Channel::Reliable, c);
  std::vector<WebSocketRecord> out;
  ASSERT_TRUE(ReadWebSocketRecords(message, out));
  // Asserts rather than expects, because the lines below index out[0] to out[2].
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].channel, Channel::Reliable);
  EXPECT_EQ(std::vector<std::uint8_t>(out[0].payload.begin(), out[0].payload.end()), a);
  EXPECT_EQ(out[1].channel, Channel::Unreliable);
  EXPECT_TRUE(out[1].payload.empty());
  EXPECT_EQ(out[2].payload.size(), c.size());
}

TEST(WebSocketFrame, MalformedMessagesAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> message;
  };
  // Split into bytes below with the top one fixed at 0, so the value must stay under 2^24.
  const std::uint32_t tooLong = kMaxPacketBytes + 1;
  // A record is a channel byte, a four-byte length with the low byte first, then the payload: {0,
  // 3, 0, 0, 0, 'a', 'b'} announces three bytes but carries two.
  const Case cases[] = {
      {"empty", {}},
      {"header cut short", {0, 1, 0}},
      {"unknown channel", {2, 0, 0, 0, 0}},
      {"length past the end", {0, 3, 0, 0, 0, 'a', 'b'}},
      {"record over the cap",
       {0, static_cast<std::uint8_t>(tooLong), static_cast<std::uint8_t>(tooLong >> 8),
        static_cast<std::uint8_t>(tooLong >> 16), 0}},
      {"huge length", {1, 0xff, 0xff, 0xff, 0xff, 'x'}},
      {"good record, then garbage", {0, 1, 0, 0, 0, 'a', 9}},
      {"whole message over the cap", std::vector<std::uint8_t>(kMaxWebSocketMessageBytes + 1, 0)},
  };
  for (const Case& c : cases) {
    // Names the failing row, since every case shares one EXPECT.
    SCOPED_TRACE(c.name);
    std::vector<WebSocketRecord> out;
    EXPECT_FALSE(ReadWebSocketRecords(c.message, out));
  }
}

}  // namespace
}  // namespace qm
