// The server's operator flags: each bad one stops it with exit 2 and one
// line that names the flag, before anything listens.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Ran {
  int status = -1;
  std::string out;
};

// Runs the server through the shell, so quotes in `args` work: 'a b' arrives as one argument and
// 'a*' is not expanded. It reads until the output ends, so a server that accepted its flags and
// kept running would block the test. Errors are merged into the output because popen reads stdout
// only.
Ran Server(const std::string& args) {
  Ran r;
  const std::string cmd = std::string(QM_SERVER_BIN) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buf{};
  while (fgets(buf.data(), buf.size(), p)) r.out += buf.data();
  const int st = pclose(p);
  // An end by signal gives -1, which matches neither exit code expected below.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(ServerArgs, BadFleetAndMetricsFlagsStopWithOneLine) {
  // This file can be opened but holds nothing, a different failure from the missing file in the
  // table.
  const std::string empty = testing::TempDir() + "qm-empty-password";
  std::ofstream(empty).close();
  struct Case {
    std::string args, mention;
  };
  const Case cases[] = {
      {"--redis nohost", "--redis"},
      {"--redis 127.0.0.1:0", "--redis"},
      {"--redis 127.0.0.1:6379 --public-address 'a b'", "--public-address"},
      {"--public-address play.example.org", "--public-address needs --redis"},
      {"--redis-password-file /etc/hostname", "--redis-password-file needs --redis"},
      {"--redis 127.0.0.1:6379 --bind 0.0.0.0", "--public-address"},
      {"--redis 127.0.0.1:6379 --redis-password-file /nonexistent/file", "cannot read"},
      {"--redis 127.0.0.1:6379 --redis-password-file " + empty, "no password"},
      {"--redis 127.0.0.1:6379 --redis-prefix 'a*'", "--redis-prefix"},
      {"--redis 127.0.0.1:6379 --directory-ttl 2", "--directory-ttl"},
      {"--metrics-port 70000", "--metrics-port"},
      {"--metrics-bind", "needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Ran r = Server(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(c.mention), std::string::npos) << r.out;
    // Exactly one newline rules out both a second message and a usage text.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
}

TEST(ServerArgs, HelpNamesTheFleetFlagsAndNoPasswordFlag) {
  const Ran r = Server("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* flag : {"--redis HOST:PORT", "--public-address", "--redis-password-file", "--directory-ttl", "--metrics-port"})
    EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
  // The trailing space is needed: without it the search would hit --redis-password-file.
  EXPECT_EQ(r.out.find("--redis-password "), std::string::npos);
}

}  // namespace
