// The web port's reading of a request head and of the WebSocket handshake
// keys: what a hostile or broken client sends must be refused with the
// status that says why, and never half-read.
#include <gtest/gtest.h>

#include "platform/multiplayer/HttpHead.h"
#include "platform/multiplayer/WebSocketFrame.h"

namespace qm::test {
namespace {

// Status 0 stands for an accepted head. A refusal must match both the status and a part of its
// reason, so a case cannot pass by being refused on other grounds.
TEST(HttpHead, RefusesWhatIsNotAPlainRequestHead) {
  struct Case {
    const char* name;
    std::string head;
    int status;
    const char* why;  // part of the reason; empty when accepted
  };
  // The two heads with a NUL inside are built with explicit lengths, 21 and 10 bytes: from a bare
  // literal the string would end at the NUL and the parser would see a shorter head.
  const Case cases[] = {
      {"a plain GET", "GET /index.html?v=2 HTTP/1.1\r\nHost: a\r\nAccept-Encoding: gzip \r\n\r\n", 0, ""},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 0, ""},
      {"no blank line", "GET / HTTP/1.1\r\nHost: a\r\n", 400, "no blank line"},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", 400, "not METHOD TARGET VERSION"},
      {"no version", "GET /\r\n\r\n", 400, "not METHOD TARGET VERSION"},
      {"a full URL", "GET http://a/ HTTP/1.1\r\n\r\n", 400, "not a path"},
      {"NUL in the path", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), 400, "not a path"},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 505, "version"},
      {"TLS bytes", std::string("\x16\x03\x01\x02\0x\r\n\r\n", 10), 400, "malformed"},
      {"a folded header", "GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400, "bad header line"},
      {"a space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400, "bad header line"},
      {"a control byte in a value", "GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", 400, "control character"},
      {"too many headers", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431, "more than 3 headers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpHead head;
    std::string why;
    // The 3 is the cap on headers; the last case sends four, A to D, and gets 431. For an accepted
    // head the check below looks for an empty text, which is found in any string, so only the
    // status decides there.
    EXPECT_EQ(ParseHttpHead(c.head, 3, head, why), c.status) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  HttpHead head;
  std::string why;
  ASSERT_EQ(ParseHttpHead("GET /a%2e?x=1 HTTP/1.1\r\nACCEPT-encoding:  gzip \r\n\r\n", 3, head, why), 0);
  EXPECT_EQ(head.path, "/a%2e");  // left encoded: the file resolver decodes once
  EXPECT_EQ(head.Header("accept-encoding"), "gzip");
  EXPECT_TRUE(HasTokenNoCase("keep-alive, Upgrade", "upgrade"));
  EXPECT_FALSE(HasTokenNoCase("upgraded", "upgrade"));
}

TEST(WebSocketHandshake, AcceptKeyAndKeyShape) {
  // The worked example of RFC 6455, 1.3.
  EXPECT_EQ(WebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  struct Case {
    const char* key;
    bool ok;
  };
  // Sixteen bytes take 22 Base64 characters plus "==": 132 bits for 128, which leaves four spare
  // bits in the last character that must be zero. Q is 16 (010000) and passes; R is 17 (010001)
  // and is refused.
  for (const Case& c : std::initializer_list<Case>{{"dGhlIHNhbXBsZSBub25jZQ==", true},
                                                   {"AAAAAAAAAAAAAAAAAAAAAA==", true},
                                                   {"dGhlIHNhbXBsZSBub25jZQ=", false},
                                                   {"dGhlIHNhbXBsZSBub25jZR==", false},  // bits past 16 bytes
                                                   {"dGhlIHNhbXBsZSBub25j*Q==", false},
                                                   {"", false}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ValidWebSocketKey(c.key), c.ok);
  }
  const std::uint8_t bytes[] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(Base64(bytes), "YWJjZA==");
}

}  // namespace
}  // namespace qm::test
