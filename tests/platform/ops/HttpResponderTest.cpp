/*
 * Runs HttpResponder on real loopback sockets, mostly with raw requests so that malformed heads
 * can be sent as they are. MetricsBoard supplies the answers where metrics and health matter, and
 * takes the time as an argument, so staleness is tested without waiting. The other tests use fixed
 * replies to check connection limits, timeouts and failed starts. Clients learn where to connect
 * from Port().
 */
#include "platform/ops/HttpResponder.h"

#include <gtest/gtest.h>

#include "platform/ops/MetricsBoard.h"
#include "tests/platform/ops/HttpGet.h"

namespace qm::ops {
namespace {

TEST(HttpResponder, AnswersEachRequestByItsShape) {
  MetricsBoard board;
  board.Publish("# TYPE qm_up gauge\nqm_up 1\n", 100.0);
  // The handler holds the board by reference, so the board is declared first and outlives the
  // responder. Every request is answered as of 100.5, half a second after the publish.
  auto http = HttpResponder::Start({}, [&board](std::string_view path) { return board.Answer(path, 100.5); });
  ASSERT_TRUE(http);
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;  // expected body; "*" any
  };
  // The \x01 escape ends at the "r", which is no hex digit, so exactly one control byte is sent.
  // The last head runs past 9000 bytes without its closing blank line, and must be refused rather
  // than waited for.
  const Case cases[] = {
      {"metrics", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200, "# TYPE qm_up gauge\nqm_up 1\n"},
      {"query ignored", "GET /metrics?x=1 HTTP/1.0\r\n\r\n", 200, "# TYPE qm_up gauge\nqm_up 1\n"},
      {"head has no body", "HEAD /metrics HTTP/1.1\r\n\r\n", 200, ""},
      {"health", "GET /healthz HTTP/1.1\r\n\r\n", 200, "ok\n"},
      {"unknown path", "GET /secret HTTP/1.1\r\n\r\n", 404, "*"},
      {"post", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, "*"},
      {"no slash", "GET metrics HTTP/1.1\r\n\r\n", 400, "*"},
      {"other protocol", "GET /metrics SPDY/3\r\n\r\n", 400, "*"},
      {"control byte", std::string("GET /met\x01rics HTTP/1.1\r\n\r\n"), 400, "*"},
      {"endless head", "GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a'), 431, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string r = test::RawExchange(http->Port(), c.request);
    EXPECT_EQ(test::StatusOf(r), c.status) << r.substr(0, 200);
    if (std::string(c.body) != "*") {
      EXPECT_EQ(test::BodyOf(r), c.body);
    }
  }
}

TEST(HttpResponder, HealthFollowsTheServingLoop) {
  struct Case {
    const char* name;
    bool publish, drain;
    double askedAt;
    int status;
  };
  // With the publish at 100.0 and a board built with 5.0, asking at 101.0 is 1 second later and
  // passes, while 200.0 is 100 seconds later and fails. Draining fails even when the publish is
  // fresh.
  const Case cases[] = {
      {"fresh", true, false, 101.0, 200},
      {"loop silent too long", true, false, 200.0, 503},
      {"never published", false, false, 101.0, 503},
      {"stopping", true, true, 101.0, 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetricsBoard board(5.0);
    // The note about the directory goes with each publish, and the fresh case still expects 200:
    // it must not turn health bad.
    if (c.publish) board.Publish("x 1\n", 100.0, "directory unreachable");
    if (c.drain) board.Draining();
    EXPECT_EQ(board.Answer("/healthz", c.askedAt).status, c.status);
  }
}

TEST(HttpResponder, ASilentConnectionDoesNotStopOthersAndIsClosed) {
  HttpResponderOptions o;
  o.maxConnections = 2;
  o.timeoutSeconds = 0.3;
  auto http = HttpResponder::Start(o, [](std::string_view) { return HttpReply{200, "text/plain", "hi"}; });
  ASSERT_TRUE(http);
  // Holds one slot without a word; the other slot still serves.
  const int idle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(http->Port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(test::BodyOf(test::Get(http->Port(), "/")), "hi");
  // The responder closes the silent one: its read ends.
  pollfd p{idle, POLLIN, 0};
  // The 10 second wait is only an upper bound, well over the 0.3 second timeout. A close also
  // wakes POLLIN, so a connection left open shows up as 0 here.
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char b;
  // Both an orderly end (0) and a reset (-1) count as closed; only received data fails.
  EXPECT_LE(recv(idle, &b, 1, 0), 0);
  close(idle);
  EXPECT_GE(http->Refused(), 1u);
}

TEST(HttpResponder, TakenPortIsAnErrorWithTheAddress) {
  auto first = HttpResponder::Start({}, [](std::string_view) { return HttpReply{}; });
  ASSERT_TRUE(first);
  HttpResponderOptions o;
  // `first` must stay alive here, since it is what holds the port.
  o.port = first->Port();
  std::string error;
  EXPECT_FALSE(HttpResponder::Start(o, [](std::string_view) { return HttpReply{}; }, &error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(first->Port())), std::string::npos) << error;
  o.bind = "not-an-address";
  EXPECT_FALSE(HttpResponder::Start(o, [](std::string_view) { return HttpReply{}; }, &error));
  EXPECT_NE(error.find("not-an-address"), std::string::npos) << error;
}

}  // namespace
}  // namespace qm::ops
