// The room server's web port on real loopback sockets: the files it serves
// and refuses, the bounds on requests, WebSocket handshakes and frames it
// refuses, and WebSocket players in the same rooms as UDP ones. Every
// refusal must come with the right status and a log line that says why.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/engine/World.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/multiplayer/UdpRoomServer.h"
#include "platform/multiplayer/WebSocketClientTransport.h"
#include "platform/multiplayer/WebSocketFrame.h"
#include "platform/multiplayer/WebSocketServerTransport.h"
#include "platform/multiplayer/WebStaticFiles.h"
#include "tests/platform/multiplayer/RoomFixture.h"
#include "tests/platform/multiplayer/WebTestClient.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so tests can name a nested path outright. Binary mode keeps
// the bytes exactly as given, which the body comparisons in the tests rely on.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary and closes at the end of this statement, so the content is on disk
  // before the caller goes on. A later flush would otherwise undo a time set by SetMtime.
  std::ofstream(p, std::ios::binary) << text;
}

// Sets the access time and the modification time, in that order in the array, to the same whole
// second `t`.
void SetMtime(const fs::path& p, time_t t) {
  timeval tv[2] = {{t, 0}, {t, 0}};
  utimes(p.c_str(), tv);
}

// A web root with what a build leaves and what an attacker hopes for.
struct WebRoot {
  // Lays out a fresh folder with the web root one level down and secret.txt beside it. A request
  // for "/../secret.txt" therefore names a file that really exists, and a refusal cannot be
  // mistaken for a missing file.
  WebRoot() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qm-web-XXXXXX";
    base = mkdtemp(tmpl);
    root = base / "web";
    WriteFile(root / "index.html", "<!doctype html><title>q</title>");
    WriteFile(root / "game.js", "console.log('plain');");
    WriteFile(root / "game.js.gz", "GZ-BYTES");
    // The length is passed because the first byte is zero: built from the literal alone, the
    // string would be empty.
    WriteFile(root / "game.wasm", std::string("\0asm", 4));
    WriteFile(root / "stale.js", "fresh");
    WriteFile(root / "stale.js.gz", "OLD-GZ");
    // One million seconds after the epoch is January 1970, so the .gz is older than the stale.js
    // written just before it. Without this the two times would be almost equal and the staleness
    // case would test nothing.
    SetMtime(root / "stale.js.gz", 1000000);
    WriteFile(root / "font.ttf", "ttf");
    WriteFile(root / ".hidden", "hidden");
    // Left empty on purpose: it gives "/sub/" a folder without an index, and the climbing paths a
    // real folder to start from.
    fs::create_directories(root / "sub");
    WriteFile(base / "secret.txt", "secret");
    // One link leads out of the root and the other stays inside. The first must be refused and the
    // second served, so the test tells a check on the link's target from a ban on links.
    fs::create_symlink(base / "secret.txt", root / "link.txt");
    fs::create_symlink(root / "index.html", root / "inside.html");
  }
  // The error_code overload reports failure through `ec` instead of throwing, which a destructor
  // must not do. Links are removed as links, without following them.
  ~WebRoot() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  fs::path base, root;
};

// Runs a room server with UDP and web ports on its own thread while the test thread talks to it
// over sockets. The two threads share the log lines, guarded by m_, and the atomic stop flag. The
// log callback and the thread hold `this`, so an instance must stay where it was built.
class WebServer {
 public:
  // Callers set limits in `web`; the bind address, port, root and log are overwritten here. A
  // constructor cannot use ASSERT, so a failed start is recorded with EXPECT and returns early,
  // leaving thread_ unstarted for the destructor to notice.
  explicit WebServer(WebServerOptions web = {}, ServerLimits limits = {}) {
    auto log = [this](ServerLogLevel, const std::string& line) {
      std::lock_guard l(m_);
      lines_.push_back(line);
    };
    web.bind = "127.0.0.1";
    // Port 0 lets the system pick a free port, so tests can run side by side. The real number is
    // known only after Listen, from Port().
    web.port = 0;
    web.webRoot = files.root.string();
    web.log = log;
    // Puts the web transport's own log lines on the same peer numbers as the core's. Tests look
    // for 1 << 24 | n in both, so the first WebSocket player is 16777217.
    web.logPeerBase = MultiTransport::Join(1, 0);
    std::string error;
    auto t = WebSocketServerTransport::Listen(web, &error);
    EXPECT_TRUE(t) << error;
    if (!t) return;
    // Kept as a raw pointer because ownership moves to the room server below. It is valid only as
    // long as server_ is.
    web_ = t.get();
    webPort = t->Port();
    UdpServerOptions o;
    o.port = 0;
    o.limits = limits;
    o.log = log;
    o.publicUrl = "http://play.example:" + std::to_string(webPort);
    // Read before the call below, not inside it: the order in which arguments are evaluated is
    // unspecified, so `t` could already have been moved from.
    const int fd = t->WakeFd();
    server_ = UdpRoomServer::Start(o, &error, std::move(t), fd);
    EXPECT_TRUE(server_) << error;
    if (!server_) return;
    udpPort = server_->Port();
    // Started last, once the ports and server_ are set, so the new thread never sees them half
    // built.
    thread_ = std::thread([this] { server_->Run(stop_); });
  }
  // The order matters: the thread runs inside *server_, so it must be told to stop and be joined
  // before the server is destroyed. joinable() is false when the constructor gave up early.
  ~WebServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }

  // Waits (up to `seconds`) for a log line containing `text`.
  bool Logged(const std::string& text, double seconds = 5) {
    // Polls the captured lines about every 5 ms. The body runs before the clock is checked, so a
    // wait of 0 still looks once. Lines are never removed, so text logged by an earlier step
    // matches too.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      {
        // The lock ends with this block, before the sleep, so the server thread can add lines
        // while the test waits.
        std::lock_guard l(m_);
        for (auto& line : lines_)
          if (line.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  // Builds a copy under the lock, so failure messages can print the log while the server is still
  // writing to it.
  std::string Log() {
    std::lock_guard l(m_);
    std::string all;
    for (auto& line : lines_) all += line + "\n";
    return all;
  }
  // These are the web transport's counts, not the room server's. Needs a server that started,
  // since web_ is null otherwise.
  WebCounters Counters() const { return web_->Counters(); }

  // Declared before the server so that the folder outlives it: members are destroyed in reverse
  // order, and the files go last.
  WebRoot files;
  std::uint16_t webPort = 0, udpPort = 0;

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
  WebSocketServerTransport* web_ = nullptr;
  std::unique_ptr<UdpRoomServer> server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Response {
  int status = 0;
  std::string head, body;
};

// Sends one request on a connection of its own and reads what comes back, for up to three seconds.
// The request is sent as given, so it may be malformed on purpose.
Response Get(std::uint16_t port, const std::string& request) {
  RawSocket s(port);
  s.Send(request);
  std::string all = s.ReadAll(3000);
  Response r;
  const auto end = all.find("\r\n\r\n");
  // The head keeps its closing blank line. For "HTTP/1.1 200 OK\r\n\r\nhi" the mark is found at
  // 15, so the head is the first 19 characters and the body is "hi". With no blank line,
  // everything counts as head and the body is empty.
  r.head = all.substr(0, end == std::string::npos ? all.size() : end + 4);
  r.body = end == std::string::npos ? "" : all.substr(end + 4);
  r.status = StatusOf(r.head);
  return r;
}

// Asks for the connection to be closed, so that Get sees the end of the reply. `extra` must be
// whole header lines, each ending in \r\n, because the last \r\n here forms the blank line. The
// path goes in unescaped, so dots and percent escapes reach the server as written.
std::string Request(const std::string& method, const std::string& path, const std::string& extra = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n";
}

// ------------------------------------------------------------ static files

TEST(WebServerFiles, ServesTheRootAndRefusesEverythingOutsideIt) {
  WebServer server;
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* typeOrReason;  // Content-Type when served, the logged reason when not
  };
  // The rows try one climb in several spellings. Plain dots and %2e dots both count as climbing,
  // while %2f and %5c are refused as separators. "/%2E%2E%2fsecret.txt" has both and must report
  // the separator, so a change in the order of those checks shows up here.
  const Case cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8"},
      {"GET", "/index.html", 200, "text/html; charset=utf-8"},
      {"GET", "/inside.html", 200, "text/html; charset=utf-8"},
      {"GET", "/game.wasm", 200, "application/wasm"},
      {"GET", "/font.ttf", 200, "font/ttf"},
      {"HEAD", "/game.js", 200, "text/javascript; charset=utf-8"},
      {"GET", "/../secret.txt", 403, "path climbs out of the web root"},
      {"GET", "/sub/../../secret.txt", 403, "path climbs out of the web root"},
      {"GET", "/%2e%2e/secret.txt", 403, "path climbs out of the web root"},
      {"GET", "/%2E%2E%2fsecret.txt", 403, "encoded separator"},
      {"GET", "/sub/..%2f..%2fsecret.txt", 403, "encoded separator"},
      {"GET", "/..%5c..%5csecret.txt", 403, "encoded separator"},
      {"GET", "/link.txt", 403, "resolves outside the web root"},
      {"GET", "/index.html%00.png", 400, "control character"},
      {"GET", "/%zz", 400, "bad percent escape"},
      {"GET", "/.hidden", 403, "hidden file"},
      {"GET", "/sub/", 404, "no such file"},  // a folder without an index: no listing
      {"GET", "/missing.png", 404, "no such file"},
      {"POST", "/", 405, "method POST not allowed"},
      {"DELETE", "/index.html", 405, "method DELETE not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Response r = Get(server.webPort, Request(c.method, c.path));
    EXPECT_EQ(r.status, c.status) << r.head;
    if (c.status == 200) {
      EXPECT_EQ(HeaderOf(r.head, "Content-Type"), c.typeOrReason);
      EXPECT_EQ(HeaderOf(r.head, "X-Content-Type-Options"), "nosniff");
      // A HEAD reply must carry the headers the file would get, checked above, but no bytes of it.
      if (std::string(c.method) == "HEAD") {
        EXPECT_TRUE(r.body.empty());
      }
      continue;
    }
    // Looks for the secret file's content. Since several of the refused paths contain the same
    // word, it also means an error page may not echo the path.
    EXPECT_EQ(r.body.find("secret"), std::string::npos);
    // The log must show the path as it was sent, not decoded: the "%00" row is expected with its
    // escape intact, which also keeps the zero byte out of the log.
    EXPECT_TRUE(server.Logged("web: refused " + std::to_string(c.status) + " " + c.method + " '" + c.path +
                              "' from 127.0.0.1: " + c.typeOrReason))
        << server.Log();
  }
}

TEST(WebServerFiles, PrecompressedFilesGoToBrowsersThatAcceptGzip) {
  WebServer server;
  struct Case {
    const char* path;
    const char* acceptEncoding;
    const char* body;
    bool gzip;
  };
  // The plain and .gz files hold different text, so the body shows which one was sent. "GZ-BYTES"
  // is not real gzip data: the server is expected to pass the file on as it finds it. In the
  // second row gzip is named, but q=0 rules it out.
  const Case cases[] = {
      {"/game.js", "gzip, deflate, br", "GZ-BYTES", true},
      {"/game.js", "deflate, gzip;q=0", "console.log('plain');", false},
      {"/game.js", "", "console.log('plain');", false},
      {"/stale.js", "gzip", "fresh", false},  // its .gz is older than the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " with '" + c.acceptEncoding + "'");
    // An empty entry leaves the header out altogether instead of sending it with no value.
    const std::string extra = *c.acceptEncoding ? std::string("Accept-Encoding: ") + c.acceptEncoding + "\r\n" : "";
    const Response r = Get(server.webPort, Request("GET", c.path, extra));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(HeaderOf(r.head, "Content-Encoding"), c.gzip ? "gzip" : "");
    // The type is that of the .js file even when the .gz is sent, because the compression is
    // announced by Content-Encoding alone.
    EXPECT_EQ(HeaderOf(r.head, "Content-Type"), "text/javascript; charset=utf-8");
    // Expected on the plain replies too. Without it a shared cache could store one form and hand
    // it to a browser that asked for the other.
    EXPECT_EQ(HeaderOf(r.head, "Vary"), "Accept-Encoding");
  }
}

TEST(WebServerFiles, AnUnchangedFileAnswersNotModified) {
  WebServer server;
  const Response first = Get(server.webPort, Request("GET", "/index.html"));
  const std::string etag = HeaderOf(first.head, "ETag");
  // Fatal, because with an empty tag the second request would carry no condition and its result
  // would mean nothing.
  ASSERT_FALSE(etag.empty());
  const Response again = Get(server.webPort, Request("GET", "/index.html", "If-None-Match: " + etag + "\r\n"));
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
}

// ------------------------------------------------------------ request bounds

TEST(WebServerLimits, OversizedAndCrowdedRequestHeadsAreRefused) {
  WebServerOptions web;
  web.maxRequestBytes = 4096;
  web.maxHeaders = 20;
  WebServer server(web);
  std::string many;
  // Thirty short headers come to 470 bytes, well under the 4096 allowed, so this request can only
  // fail on the count of 20.
  for (int i = 0; i < 30; ++i) many += "X-Filler-" + std::to_string(i) + ": y\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* reason;
  };
  // Each row goes over one bound, and the logged reason tells which. In the last one the zero byte
  // is appended as a separate one-character string, because inside the literal it would end the
  // text early.
  const Case cases[] = {
      {"a long header", Request("GET", "/", "X-Big: " + std::string(6000, 'a') + "\r\n"), 431,
       "request head over 4096 bytes"},
      {"a long path", Request("GET", "/" + std::string(6000, 'a')), 431, "request head over 4096 bytes"},
      {"many headers", Request("GET", "/", many), 431, "more than 20 headers"},
      // Refused at the bound, while the rest is still arriving.
      {"far past the bound", Request("GET", "/", "X-Huge: " + std::string(70000, 'a') + "\r\n"), 431,
       "request head over 4096 bytes"},
      {"not HTTP at all", std::string("\x16\x03\x01\x02") + std::string(1, '\0') + "garbage\r\n\r\n", 400,
       "malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = Get(server.webPort, c.request);
    EXPECT_EQ(r.status, c.status) << r.head;
    EXPECT_TRUE(server.Logged(c.reason)) << server.Log();
  }
  // Still serving.
  EXPECT_EQ(Get(server.webPort, Request("GET", "/")).status, 200);
}

TEST(WebServerLimits, ASlowRequestIsCutAndCannotHoldASlot) {
  WebServerOptions web;
  // The limit is on the whole head, not on the gap between bytes. The senders below never pause
  // for longer than about 50 ms, so a timer restarted by each byte would not cut them.
  web.requestTimeoutMs = 600;
  web.maxConnections = 2;  // every slot taken by the slow ones
  WebServer server(web);
  RawSocket slow1(server.webPort), slow2(server.webPort);
  ASSERT_TRUE(slow1.Ok() && slow2.Ok());
  // A byte at a time, never finishing the head.
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  // The text has no closing blank line, so however much arrives the head stays unfinished. Both
  // senders advance together to hold both slots.
  for (char c : head) {
    slow1.Send(std::string(1, c));
    slow2.Send(std::string(1, c));
  }
  // Goes on for up to 40 steps of 50 ms, about two seconds and so well past the 600 ms limit,
  // unless slow1 is closed first. It needs its own thread because the Get below blocks while it
  // waits for a slot.
  std::thread drip([&] {
    for (int i = 0; i < 40 && !slow1.Closed(); ++i) {
      slow1.Send("a");
      slow2.Send("a");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Served once a slow one is cut, well within a second or two.
  const Response r = Get(server.webPort, Request("GET", "/"));
  EXPECT_EQ(r.status, 200);
  const std::string cut = slow1.ReadAll(3000);
  // Must happen before the sockets it refers to go out of scope, and destroying a thread that is
  // still joinable would end the program.
  drip.join();
  EXPECT_EQ(StatusOf(cut), 408) << cut;
  EXPECT_TRUE(server.Logged("web: refused 408 a request from 127.0.0.1: no whole request head within 600 ms"))
      << server.Log();
}

TEST(WebServerLimits, KeptAliveConnectionsServeInTurnAndCloseWhenIdle) {
  WebServerOptions web;
  web.keepAliveMs = 300;
  WebServer server(web);
  RawSocket s(server.webPort);
  // Two requests in one write: both answered, in order, on the same link.
  s.Send("GET /index.html HTTP/1.1\r\nHost: a\r\n\r\nHEAD /game.js HTTP/1.1\r\nHost: a\r\n\r\n");
  const std::string first = s.ReadHead(3000);
  EXPECT_EQ(StatusOf(first), 200) << first;
  EXPECT_EQ(HeaderOf(first, "Connection"), "keep-alive");
  std::string body;
  // Reads exactly the 31 bytes announced. The second reply follows on the same connection, so
  // reading less or more would spoil the head parsed next.
  ASSERT_TRUE(s.ReadExactly(std::stoul(HeaderOf(first, "Content-Length")), body, 3000));
  EXPECT_EQ(body, "<!doctype html><title>q</title>");
  const std::string second = s.ReadHead(3000);
  EXPECT_EQ(StatusOf(second), 200) << second;
  // The second request was a HEAD, so its head is the end of the reply. That is why the read below
  // must find nothing at all.
  EXPECT_EQ(HeaderOf(second, "Content-Type"), "text/javascript; charset=utf-8");
  // Then nothing more: closed once idle past keepAliveMs.
  EXPECT_EQ(s.ReadAll(3000), "");
  EXPECT_TRUE(s.Closed());
}

TEST(WebServerLimits, RequestsWithBodiesAndRepliesNobodyReadsEndTheirConnection) {
  WebServerOptions web;
  // The same setting bounds two waits in this test: for the request head, and for a client to take
  // its reply.
  web.requestTimeoutMs = 500;
  web.maxConnections = 2;
  WebServer server(web);
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {"a GET with a body", Request("GET", "/", "Content-Length: 5\r\n") + "hello", 400,
       "a request body is not accepted"},
      {"a chunked GET", Request("GET", "/", "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", 400,
       "a request body is not accepted"},
      {"HTTP/2 spoken as 1.1", "GET / HTTP/2.0\r\n\r\n", 505, "version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = Get(server.webPort, c.request);
    EXPECT_EQ(r.status, c.status) << r.head;
    // Bytes of a refused body are still on the connection, and keeping it open would let "hello"
    // be read as the next request. The HTTP/2.0 row sends no Connection header, so there the close
    // is the server's own decision.
    EXPECT_EQ(HeaderOf(r.head, "Connection"), "close");
    EXPECT_TRUE(server.Logged(c.reason)) << server.Log();
  }
  // A client that asks for a large file and never reads it gives its slot
  // back within the request timeout.
  {
    // The inner block closes the stream, so the whole 8 MiB file is on disk before anyone asks for
    // it.
    std::ofstream big(server.files.root / "big.bin", std::ios::binary);
    big << std::string(8u << 20, 'x');
  }
  RawSocket hog(server.webPort), hog2(server.webPort);
  // Done before the request is sent. With little room on the receiving side the file cannot vanish
  // into the kernel's buffers, and the server's writes have to stall.
  hog.ShrinkReceiveBuffer(4096);
  hog2.ShrinkReceiveBuffer(4096);
  hog.Send(Request("GET", "/big.bin"));
  hog2.Send(Request("GET", "/big.bin"));
  EXPECT_TRUE(server.Logged("that did not read its reply within 500 ms")) << server.Log();
  // Both slots were taken by the two clients above, so this answer also proves that at least one
  // was given back.
  EXPECT_EQ(Get(server.webPort, Request("GET", "/")).status, 200);
}

// ------------------------------------------------------------ WebSocket

TEST(WebServerSockets, BadHandshakesAreRefusedWithTheirStatus) {
  WebServerOptions web;
  web.allowedOrigins = {"https://good.example"};
  WebServer server(web);
  // Has no closing blank line: each row adds its remaining headers and then ends the head itself.
  const std::string base =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* reason;
  };
  // Each refused row differs from the "allowed" row at the end in one point, so its status can
  // only come from that point. A missing Origin is refused like a foreign one once a list is set.
  // An empty reason means the text is not checked.
  const Case cases[] = {
      {"no key", base + "Sec-WebSocket-Version: 13\r\nOrigin: https://good.example\r\n\r\n", 400, "without a valid Sec-WebSocket-Key"},
      {"old version", base + key + "Sec-WebSocket-Version: 8\r\nOrigin: https://good.example\r\n\r\n", 426, ""},
      {"foreign origin", base + key + "Sec-WebSocket-Version: 13\r\nOrigin: https://evil.example\r\n\r\n", 403,
       "origin 'https://evil.example' is not allowed"},
      {"no origin", base + key + "Sec-WebSocket-Version: 13\r\n\r\n", 403, "origin '' is not allowed"},
      {"another path",
       "GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + key +
           "Sec-WebSocket-Version: 13\r\nOrigin: https://good.example\r\n\r\n",
       404, "no WebSocket here"},
      {"allowed", base + key + "Sec-WebSocket-Version: 13\r\nOrigin: https://good.example\r\n\r\n", 101, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket s(server.webPort);
    s.Send(c.request);
    // Reads only the head, because an accepted connection stays open and has no end to wait for.
    const std::string head = s.ReadHead(3000);
    EXPECT_EQ(StatusOf(head), c.status) << head;
    if (c.status != 101) {
      EXPECT_TRUE(server.Logged("web: refused " + std::to_string(c.status) + " GET '")) << server.Log();
    }
    if (*c.reason) {
      EXPECT_TRUE(server.Logged(c.reason)) << server.Log();
    }
  }
}

TEST(WebServerSockets, OneAddressGetsAtMostItsShareOfPlayers) {
  ServerLimits limits;
  WebServerOptions web;
  web.maxPeersPerHost = 2;
  WebServer server(web, limits);
  // The sockets live until the end of the test, so the first two still count when the third asks.
  // The third names its address outright and shares theirs.
  RawSocket a(server.webPort), b(server.webPort), c(server.webPort, "127.0.0.1");
  EXPECT_EQ(StatusOf(a.Upgrade()), 101);
  EXPECT_EQ(StatusOf(b.Upgrade()), 101);
  EXPECT_EQ(StatusOf(c.Upgrade()), 503);
  EXPECT_TRUE(server.Logged("more than 2 players from one address")) << server.Log();
  // Another address is not held to the first one's count.
  RawSocket d(server.webPort, "127.0.0.2");
  EXPECT_EQ(StatusOf(d.Upgrade()), 101);
}

TEST(WebServerSockets, ASilentPeerThatAnswersNoPingIsClosed) {
  WebServerOptions web;
  web.pingIntervalMs = 100;
  WebServer server(web);
  RawSocket s(server.webPort);
  ASSERT_EQ(StatusOf(s.Upgrade()), 101);
  // 1 << 24 | 1 is 16777217, the first WebSocket player. Waiting for it here makes sure that the
  // later line reports the loss of a player who had really been let in.
  ASSERT_TRUE(server.Logged("connected: peer " + std::to_string(1u << 24 | 1)));
  // Never a pong: pings pile up unanswered until the server gives up.
  EXPECT_TRUE(server.Logged("disconnected: peer " + std::to_string(1u << 24 | 1), 10)) << server.Log();
}

TEST(WebServerSockets, PingsAreAnsweredAndACloseIsReturned) {
  WebServer server;
  RawSocket s(server.webPort);
  ASSERT_EQ(StatusOf(s.Upgrade()), 101);
  // Opcode 0x9 is a ping. The answer must be a pong, 0xa, with the same payload, which is how a
  // sender matches the two.
  s.SendFrame(0x9, {'h', 'i'});
  int op = 0;
  std::string payload;
  ASSERT_TRUE(s.ReadFrame(op, payload, 3000));
  EXPECT_EQ(op, 0xa);
  EXPECT_EQ(payload, "hi");
  // A close frame starts with its code, high byte first: 0x03e8 is 1000, a normal closure. The
  // server must return that code and then end the connection without sending more.
  s.SendFrame(0x8, {0x03, 0xe8});
  EXPECT_EQ(s.AwaitClose(3000), 1000);
  EXPECT_EQ(s.ReadAll(3000), "");
  EXPECT_TRUE(s.Closed());
  EXPECT_TRUE(server.Logged("disconnected: peer " + std::to_string(1u << 24 | 1))) << server.Log();
}

TEST(WebSocketClient, SaysWhyTheServerWouldNotTakeIt) {
  WebServerOptions web;
  web.allowedOrigins = {"https://good.example"};
  WebServer server(web);
  struct Case {
    const char* name;
    std::string path, origin, error;
  };
  const Case cases[] = {
      {"another path", "/nope", "https://good.example", "the server refused the WebSocket: HTTP/1.1 404 Not Found"},
      {"a foreign origin", "/ws", "https://evil.example", "the server refused the WebSocket: HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = WebSocketClientTransport::Connect("127.0.0.1", server.webPort, c.path, c.origin);
    std::vector<TransportEvent> events;
    // A failed connection is reported as an event, not by Connect, so the transport is polled
    // until one arrives. The bound of 300 rounds keeps a silent failure from hanging the test.
    for (int i = 0; i < 300 && events.empty(); ++i) t->Poll(events, 10);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TransportEvent::Kind::Disconnected);
    EXPECT_EQ(t->Error(), c.error);
  }
  // A port where nothing listens.
  auto t = WebSocketClientTransport::Connect("127.0.0.1", 1);
  std::vector<TransportEvent> events;
  for (int i = 0; i < 300 && events.empty(); ++i) t->Poll(events, 10);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, TransportEvent::Kind::Disconnected);
  // No path was given, so the "/ws" in the message also checks the default.
  EXPECT_NE(t->Error().find("cannot reach ws://127.0.0.1:1/ws"), std::string::npos) << t->Error();
}

// Builds the payload of one binary WebSocket message. The writer may spread the messages over
// several packets; each packet becomes a record of its own, marked reliable, and the records are
// laid end to end.
std::vector<std::uint8_t> Records(std::initializer_list<Message> messages) {
  PacketWriter w;
  for (auto& m : messages) w.Add(m);
  std::vector<std::uint8_t> out;
  for (auto& p : w.Take()) AppendWebSocketRecord(out, Channel::Reliable, p);
  return out;
}

TEST(WebServerSockets, BadFramesCloseTheirConnectionWithAReason) {
  WebServer server;
  std::vector<std::uint8_t> badChannel = Records({msg::Hello{"1.0", "x"}});
  // The first byte of a record is its channel, and 7 is not one the server knows.
  badChannel[0] = 7;
  std::vector<std::uint8_t> shortRecord = Records({msg::Hello{"1.0", "x"}});
  // Dropping the last byte leaves a record that ends before its payload does.
  shortRecord.pop_back();
  struct Frame {
    int opcode;
    std::vector<std::uint8_t> payload;
    bool fin;
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    int code;
    const char* reason;
  };
  const std::string text = "hello";
  // The limit holds for the joined message, not for a single frame. In the row sent in pieces, two
  // halves of 524288 bytes make exactly the 1048576 allowed, and the last 16 bytes go over. Opcode
  // 0x0 continues the message begun before it, so on its own it is a stray.
  const Case cases[] = {
      {"a text message", {{0x1, {text.begin(), text.end()}, true}}, 1003, "a text message"},
      {"an oversized message", {{0x2, std::vector<std::uint8_t>(kMaxWebSocketMessageBytes + 1, 0), true}}, 1009,
       "a message over 1048576 bytes"},
      {"an oversized message in pieces",
       {{0x2, std::vector<std::uint8_t>(kMaxWebSocketMessageBytes / 2, 0), false},
        {0x0, std::vector<std::uint8_t>(kMaxWebSocketMessageBytes / 2, 0), false},
        {0x0, std::vector<std::uint8_t>(16, 0), true}},
       1009, "a message over 1048576 bytes"},
      {"an unknown channel", {{0x2, badChannel, true}}, 1002, "a malformed message"},
      {"a cut record", {{0x2, shortRecord, true}}, 1002, "a malformed message"},
      {"an empty message", {{0x2, {}, true}}, 1002, "a malformed message of 0 bytes"},
      {"a stray continuation", {{0x0, {1, 2, 3}, true}}, 1002, "a stray continuation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket s(server.webPort);
    ASSERT_EQ(StatusOf(s.Upgrade()), 101);
    for (auto& f : c.frames) s.SendFrame(f.opcode, f.payload, f.fin);
    std::string reason;
    EXPECT_EQ(s.AwaitClose(5000, &reason), c.code);
    // The peer must be told the same reason that the log gives, where it follows a colon.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_TRUE(server.Logged(std::string(": ") + c.reason)) << server.Log();
  }
  const WebCounters n = server.Counters();
  // Of the seven rows, two are oversized and the other five, the text message included, count as
  // bad. Each row uses one connection, hence peer 7 below. A new row has to raise one of these
  // counts and that number.
  EXPECT_EQ(n.oversizedMessages, 2u);
  EXPECT_EQ(n.badMessages, 5u);
  // The core heard of every one of them leaving.
  EXPECT_TRUE(server.Logged("disconnected: peer " + std::to_string((1u << 24) | 7))) << server.Log();
}

TEST(WebServerSockets, AFloodingPlayerIsRefusedAndClosed) {
  WebServer server;
  RawSocket s(server.webPort);
  ASSERT_EQ(StatusOf(s.Upgrade()), 101);
  s.SendFrame(0x2, Records({msg::Hello{"1.0", "Flood"}}));
  // Four times the per-second limit at once.
  for (int i = 0; i < 8; ++i) {
    // Eight messages of 250 renames make 2000 in all. Each WebSocket message is built whole before
    // it is sent, so the renames arrive in large bursts instead of trickling in under the limit.
    PacketWriter w;
    for (int k = 0; k < 250; ++k) w.Add(msg::SetName{std::string("F").append(std::to_string(k))});
    std::vector<std::uint8_t> message;
    for (auto& p : w.Take()) AppendWebSocketRecord(message, Channel::Reliable, p);
    s.SendFrame(0x2, message);
  }
  // The server says why before it closes.
  bool refused = false;
  // Stays -1 until a close frame arrives. The loop also ends when a read fails or after 50 frames,
  // and the checks below then report what is missing.
  int code = -1;
  for (int i = 0; i < 50 && code < 0; ++i) {
    int op = 0;
    std::string payload;
    if (!s.ReadFrame(op, payload, 3000)) break;
    if (op == 0x8) {
      // The code is two bytes, high byte first: 0x03 and 0xe8 give 3 * 256 + 232 = 1000. The casts
      // matter where char is signed, since 0xe8 would become -24 and spoil the result. 1005 is the
      // standard's value for a close without a code.
      code = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]))
                                 : 1005;
      continue;
    }
    // There are three layers to open: a WebSocket message holds records, each record holds a
    // packet, and each packet holds messages. The refusal may be in any of them, so each one is
    // searched.
    std::vector<WebSocketRecord> records;
    ASSERT_TRUE(ReadWebSocketRecords({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, records));
    for (auto& r : records) {
      std::vector<Message> ms;
      if (DecodePacket(r.payload, ms) != PacketError::None) continue;
      for (auto& m : ms)
        if (auto* x = std::get_if<msg::Refused>(&m)) refused = refused || x->code == FailCode::Flooding;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(code, 1000);
  EXPECT_TRUE(server.Logged("flooding")) << server.Log();
}

TEST(WebServerSockets, APeerThatStopsReadingIsClosedAndLeavesItsRoom) {
  WebServer server;
  RawSocket host(server.webPort), sleeper(server.webPort);
  // The host comes first and the sleeper second, and the log lines below depend on it: they expect
  // peers 16777217 and 16777218.
  ASSERT_EQ(StatusOf(host.Upgrade()), 101);
  ASSERT_EQ(StatusOf(sleeper.Upgrade()), 101);
  // Little room on the receiving side means that unread data soon backs up in the server, where
  // the cap applies.
  sleeper.ShrinkReceiveBuffer(4096);
  host.SendFrame(0x2, Records({msg::Hello{"1.0", "Host"}, msg::CreateRoom{"SLOW1", 4}}));
  // The two players use separate connections, so nothing orders their messages. Without this wait
  // the join could arrive before the room exists.
  ASSERT_TRUE(server.Logged("joined: peer " + std::to_string(1u << 24 | 1)));
  sleeper.SendFrame(0x2, Records({msg::Hello{"1.0", "Sleeper"}, msg::JoinRoom{"SLOW1"}}));
  ASSERT_TRUE(server.Logged("2 members"));
  // Calls of 60 KB to the others, under the rate limit, which the sleeper
  // never reads: what waits for it passes the unsent cap.
  const Bytes big(60000, 0x42);
  // A wait of 0 looks once, but still sleeps 5 ms when nothing is found. With the 3 ms here that
  // is at most about 125 calls a second. The 300 rounds offer up to 18 MB.
  for (int i = 0; i < 300 && !server.Logged("not reading", 0); ++i) {
    host.SendFrame(0x2, Records({msg::Rpc{1, RpcTarget::Others, 0, "Big", {big}}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_TRUE(server.Logged("web: closing peer " + std::to_string(1u << 24 | 2) + " from 127.0.0.1: not reading"))
      << server.Log();
  EXPECT_TRUE(server.Logged("left: peer " + std::to_string(1u << 24 | 2))) << server.Log();
  // Exactly one: the host, which sent all the data, must not be counted as a slow reader.
  EXPECT_EQ(server.Counters().slowReaders, 1u);
}

// ------------------------------------------------------------ one room, both transports

struct Player {
  // A complete client: a world of its own with a network service, and one object that takes calls
  // and records them. The manager is made locally in each world, and the shared scene view id 1 is
  // what lets a call through one player's view find the others'. Connecting comes last, when
  // everything that receives is in place.
  Player(const std::string& name, NetClient::Connector connector) {
    WorldConfig cfg;
    cfg.name = name;
    cfg.seed = 5;
    world = std::make_unique<World>(cfg);
    net = &world->AddService(std::make_unique<NetClient>(*world));
    World::Scope scope(*world);
    World::Construction build(*world);
    GameObject* m = world->CreateObject("Manager");
    view = m->AddComponent<NetworkView>();
    view->SetSceneViewId(1);
    recorder = m->AddComponent<Recorder>();
    net->SetDisplayName(name);
    net->Connect(std::move(connector), "1.0");
  }
  std::unique_ptr<World> world;
  // The three raw pointers refer to things the world owns, so they are valid only as long as it
  // is.
  NetClient* net = nullptr;
  NetworkView* view = nullptr;
  Recorder* recorder = nullptr;
};

// Steps the listed worlds in turn on the calling thread until `done` holds; a player left off the
// list does not advance here. Each round is 1/60 s of game time but may take little more than 1
// ms, so game time can run up to about 16 times faster than the clock.
bool Pump(std::vector<Player*> players, const std::function<bool()>& done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    for (auto* p : players) p->world->Step(1.0f / 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Asked once more after the deadline, so that a condition met by the very last step still
  // counts.
  return done();
}

TEST(WebServerRooms, UdpAndWebSocketPlayersShareARoomAndItsCalls) {
  WebServer server;
  const std::uint16_t udp = server.udpPort, ws = server.webPort;
  // While the room forms: a flooder, a sender of text frames and a slow
  // request head, all from another address.
  RawSocket flooder(ws, "127.0.0.2"), texter(ws, "127.0.0.2"), slow(ws, "127.0.0.2");
  ASSERT_EQ(StatusOf(flooder.Upgrade()), 101);
  ASSERT_EQ(StatusOf(texter.Upgrade()), 101);
  // The blank line is never sent, so this request stays unfinished while the room forms.
  slow.Send(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  flooder.SendFrame(0x2, Records({msg::Hello{"1.0", "Flood"}}));
  for (int i = 0; i < 8; ++i) {
    PacketWriter w;
    for (int k = 0; k < 250; ++k) w.Add(msg::SetName{"F"});
    std::vector<std::uint8_t> message;
    for (auto& p : w.Take()) AppendWebSocketRecord(message, Channel::Reliable, p);
    flooder.SendFrame(0x2, message);
  }
  texter.SendFrame(0x1, {'h', 'i'});

  // Both name the base type as their result, so that the two different transports fit the one
  // Connector type that Player takes.
  auto overUdp = [udp] { return std::unique_ptr<Transport>(EnetTransport::Connect("127.0.0.1", udp)); };
  auto overWs = [ws] { return std::unique_ptr<Transport>(WebSocketClientTransport::Connect("127.0.0.1", ws)); };
  Player ann("Ann", overWs), bob("Bob", overUdp), cat("Cat", overWs), dan("Dan", overUdp);
  std::vector<Player*> all = {&ann, &bob, &cat, &dan};
  ASSERT_TRUE(Pump(all, [&] {
    for (auto* p : all)
      if (!p->net->IsConnected()) return false;
    return true;
  }));
  ann.net->CreateRoom("MIX01", 4);
  // The others arrive over different connections and even different protocols, so the room must
  // exist before they ask to join it.
  ASSERT_TRUE(Pump(all, [&] { return ann.net->InRoom(); }));
  for (auto* p : {&bob, &cat, &dan}) p->net->JoinRoom("MIX01");
  // Each client has to list all four members itself; being in the room is not enough, since news
  // of later arrivals may still be on its way.
  ASSERT_TRUE(Pump(all, [&] {
    for (auto* p : all)
      if (!p->net->InRoom() || p->net->Members().size() != 4) return false;
    return true;
  })) << server.Log();

  EXPECT_TRUE(server.Logged("flooding")) << server.Log();
  EXPECT_TRUE(server.Logged("a text message")) << server.Log();

  // Every client learns where browsers reach the server, from the room.
  for (auto* p : all) EXPECT_EQ(p->net->PublicUrl(), "http://play.example:" + std::to_string(ws));

  // A buffered call from a WebSocket player reaches the UDP ones and back.
  {
    World::Scope scope(*ann.world);
    ann.view->Rpc("Ping", RpcTarget::AllBuffered, std::int32_t{7});
  }
  {
    World::Scope scope(*dan.world);
    dan.view->Rpc("Ping", RpcTarget::Others, std::int32_t{9});
  }
  // Ann's 7 goes to everyone, herself included, and Dan's 9 to everyone but Dan. Ann and Cat must
  // therefore end with two calls each, so the wait covers both directions between the transports.
  ASSERT_TRUE(Pump(all, [&] {
    return bob.recorder->calls.size() >= 1 && cat.recorder->calls.size() >= 2 && ann.recorder->calls.size() >= 2;
  })) << server.Log();

  // A client cannot take the server's property.
  {
    World::Scope scope(*cat.world);
    cat.net->SetRoomProperties({{kPublicUrlProperty, std::string("http://evil.example")}});
  }
  // The condition is never true, so this runs for the full 0.3 s. It gives the change time to
  // reach the server, and would give a wrongly accepted one time to reach Bob before his copy is
  // checked.
  Pump(all, [] { return false; }, 0.3);
  EXPECT_TRUE(server.Logged("refused: setting the server's property 'publicurl'")) << server.Log();
  EXPECT_EQ(bob.net->PublicUrl(), "http://play.example:" + std::to_string(ws));
}

// ------------------------------------------------------------ the pure parts

TEST(WebStaticFiles, GzipAcceptanceAndMediaTypes) {
  struct Accept {
    const char* header;
    bool gzip;
  };
  // The encoding must match as a whole word, so "xgzip" does not count. A "*" covers gzip, and q=0
  // turns it off, while any other weight here leaves it on.
  for (const Accept& a : std::initializer_list<Accept>{{"gzip", true},
                                                       {"gzip, deflate, br", true},
                                                       {"br;q=1.0, gzip;q=0.8", true},
                                                       {"gzip;q=0", false},
                                                       {"deflate", false},
                                                       {"*", true},
                                                       {"xgzip", false},
                                                       {"", false}}) {
    SCOPED_TRACE(a.header);
    EXPECT_EQ(AcceptsGzip(a.header), a.gzip);
  }
  struct Type {
    const char* name;
    const char* mime;
  };
  // The extension decides, whatever its case, and a name without one gets the general binary type.
  for (const Type& t : std::initializer_list<Type>{{"a.html", "text/html; charset=utf-8"},
                                                   {"a.js", "text/javascript; charset=utf-8"},
                                                   {"a.wasm", "application/wasm"},
                                                   {"a.json", "application/json"},
                                                   {"a.png", "image/png"},
                                                   {"a.wav", "audio/wav"},
                                                   {"a.ttf", "font/ttf"},
                                                   {"a.css", "text/css; charset=utf-8"},
                                                   {"a.ico", "image/x-icon"},
                                                   {"A.PNG", "image/png"},
                                                   {"noext", "application/octet-stream"}}) {
    SCOPED_TRACE(t.name);
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(WebMimeType(t.name), t.mime);
  }
}

TEST(WebSocketUrl, ParsesWsUrlsOnly) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  // The port must be given and lie between 1 and 65535: cut to 16 bits, 70000 would pass as 4464.
  // The host may not be empty, the path may not contain a space, and a missing path becomes "/ws".
  // The scheme is required, and wss is not accepted.
  for (const Case& c : std::initializer_list<Case>{{"ws://127.0.0.1:27961", true, "127.0.0.1", 27961, "/ws"},
                                                   {"ws://game.example:80/ws", true, "game.example", 80, "/ws"},
                                                   {"ws://h:1/other/path", true, "h", 1, "/other/path"},
                                                   {"wss://h:443", false, "", 0, ""},
                                                   {"ws://h", false, "", 0, ""},
                                                   {"ws://h:0", false, "", 0, ""},
                                                   {"ws://h:70000", false, "", 0, ""},
                                                   {"ws://:80", false, "", 0, ""},
                                                   {"ws://h:80/a b", false, "", 0, ""},
                                                   {"h:80", false, "", 0, ""}}) {
    SCOPED_TRACE(c.url);
    std::string host, path;
    std::uint16_t port = 0;
    ASSERT_EQ(ParseWebSocketUrl(c.url, host, port, path), c.ok);
    // For a rejected URL the outputs are not checked, so the empty strings and zeros in those rows
    // are mere filler.
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
  }
}

}  // namespace
}  // namespace qm::test
