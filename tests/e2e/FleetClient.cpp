// A bare room client for the fleet tests: over the project's own wire code
// and ENet transport it creates or joins one room through a server's front
// door, follows Redirects as the game's client does (at most 3), prints one
// line of the outcome, and stays in the room for --hold seconds so the
// room lives on. Lines:
//   created CODE at HOST:PORT        joined CODE at HOST:PORT
//   refused CODE: REASON: MESSAGE    unreachable HOST:PORT: WHY
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/multiplayer/EnetTransport.h"
#include "platform/multiplayer/Protocol.h"

namespace {

using namespace qm;

// Seconds on the steady clock, so a change of the system time can't stretch or cut a deadline.
// Only differences between two calls mean anything.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Never returns, so the argument checks need no else branch. An error goes to stderr as one line;
// without one the full help goes to stdout.
[[noreturn]] void Usage(int code, const std::string& error = {}) {
  if (!error.empty()) {
    std::fprintf(stderr, "fleet-client: %s (see --help)\n", error.c_str());
    std::exit(code);
  }
  std::printf(
      "usage: fleet-client --server HOST:PORT (--create CODE | --join CODE) [--hold SECONDS]\n"
      "Creates or joins the room CODE through the server's front door, following\n"
      "redirects, prints the outcome, and stays in the room for SECONDS (default 0).\n");
  std::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host, code;
  long port = 0;
  bool create = false;
  double hold = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") Usage(0);
    // Comes before the flag's name is looked at, so an unknown flag in last place is reported as
    // needing a value. --help takes none and is therefore handled first.
    if (i + 1 >= argc) Usage(2, a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--server") {
      // Splits at the last colon, so a host that itself contains colons stays whole.
      const auto colon = v.rfind(':');
      if (colon == std::string::npos) Usage(2, "--server takes HOST:PORT");
      host = v.substr(0, colon);
      port = std::strtol(v.c_str() + colon + 1, nullptr, 10);
      // strtol gives 0 when there are no digits, which this range check also catches. The range
      // makes the later cast to 16 bits lossless.
      if (port < 1 || port > 65535) Usage(2, "--server takes HOST:PORT");
    } else if (a == "--create" || a == "--join") {
      create = a == "--create";
      code = v;
    } else if (a == "--hold") {
      hold = std::strtod(v.c_str(), nullptr);
    } else {
      Usage(2, "unknown flag '" + a + "'");
    }
  }
  // The port needs no check of its own: a host is only stored together with a port that passed the
  // range check.
  if (host.empty() || code.empty()) Usage(2, "--server and --create or --join are needed");

  // Hop 0 is the front door and hops 1 to 3 follow redirects, so a fourth redirect leaves the loop
  // and ends in the last line of main.
  for (int hop = 0; hop <= 3; ++hop) {
    std::string error;
    auto link = EnetTransport::Connect(host, static_cast<std::uint16_t>(port), &error);
    // Fixed before a redirect changes host and port, so the outcome line names the server that
    // gave this answer.
    const std::string where = host + ":" + std::to_string(port);
    if (!link) {
      std::printf("unreachable %s: %s\n", where.c_str(), error.c_str());
      return 1;
    }
    auto send = [&link](const Message& m) {
      PacketWriter w;
      w.Add(m);
      for (auto& p : w.Take()) link->Send(kServerPeer, Channel::Reliable, p);
      link->Flush();
    };
    std::vector<TransportEvent> events;
    // Each hop gets its own ten seconds for the whole exchange, from the connection to the room's
    // answer.
    const double deadline = Now() + 10;
    bool redirected = false;
    while (Now() < deadline && !redirected) {
      events.clear();
      link->Poll(events, 10);
      for (auto& ev : events) {
        // Each message waits for the event before it: Connected brings Hello, Welcome brings the
        // create or join request, and the answer to that is Joined, a failure or a Redirect.
        if (ev.kind == TransportEvent::Kind::Connected) send(msg::Hello{"1.0", "Fleet"});
        if (ev.kind == TransportEvent::Kind::Disconnected) {
          std::printf("unreachable %s: the link closed\n", where.c_str());
          return 1;
        }
        if (ev.kind != TransportEvent::Kind::Received) continue;
        std::vector<Message> ms;
        if (DecodePacket(ev.data, ms) != PacketError::None) continue;
        for (auto& m : ms) {
          if (std::holds_alternative<msg::Welcome>(m)) {
            if (create) send(msg::CreateRoom{code, 4});
            else send(msg::JoinRoom{code});
          } else if (auto* r = std::get_if<msg::Redirect>(&m)) {
            // An empty host in a Redirect means the same host on another port, so the current one
            // is printed and kept.
            std::printf("redirected to %s:%u\n", r->host.empty() ? host.c_str() : r->host.c_str(), r->port);
            if (!r->host.empty()) host = r->host;
            port = r->port;
            redirected = true;
          } else if (auto* j = std::get_if<msg::Joined>(&m)) {
            std::printf("%s %s at %s\n", create ? "created" : "joined", j->room.c_str(), where.c_str());
            // Output to a pipe is buffered, so without this a waiting test would not see the line
            // until the hold is over.
            std::fflush(stdout);
            const double until = Now() + hold;
            // Polling keeps the ENet link serviced, and so the membership alive. Events are
            // dropped here, so even a closed link leaves the exit code at 0.
            while (Now() < until) {
              events.clear();
              link->Poll(events, 50);
            }
            return 0;
          } else if (auto* f = std::get_if<msg::CreateFailed>(&m)) {
            std::printf("refused %s: %s: %s\n", code.c_str(), FailCodeName(f->code), f->message.c_str());
            // A refusal is an answer, so it exits with 0; 1 means no usable link or no answer, and
            // 2 bad arguments.
            return 0;
          } else if (auto* g = std::get_if<msg::JoinFailed>(&m)) {
            std::printf("refused %s: %s: %s\n", code.c_str(), FailCodeName(g->code), g->message.c_str());
            return 0;
          }
        }
      }
    }
    if (!redirected) {
      std::printf("unreachable %s: no answer\n", where.c_str());
      return 1;
    }
    std::fflush(stdout);
  }
  std::printf("refused %s: too many redirects\n", code.c_str());
  return 0;
}
