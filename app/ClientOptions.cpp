/*
 * Reads the command line into a ClientOptions in one pass from left to right, then tests the
 * combinations that no single flag can judge. Bad input ends the process through args::Exit, so
 * options that are returned have passed the checks here, and later code leans on that: BotProcess
 * dereferences the difficulty lookup without testing it. RequestOf then turns the match-related
 * options into the request a bot starts from.
 */
#include "app/ClientOptions.h"

#include <cstdlib>
#include <optional>

#include "app/args/ProgramArgs.h"
#include "app/bots/BotDifficulty.h"

namespace qm {

// The defaults named in this text are written out by hand and match the initialisers in
// ClientOptions (1280x720, 900, 3, 1 player), so a change to one needs the other. The same goes
// for the ranges, which ParseClientOptions enforces.
void PrintClientUsage(std::FILE* out) {
  std::fputs(
      "usage: quillmarch [options]\n"
      "\n"
      "Quillmarch: a 2D arena game for two to four players. Without options it opens\n"
      "a window with the menu and hosts rooms on a room server embedded in this\n"
      "process on 127.0.0.1:27960; a second instance on the machine plays on that one.\n"
      "\n"
      "options:\n"
      "  --server HOST:PORT  play on this room server instead of the embedded one\n"
      "  --server ws://HOST:PORT[/PATH]\n"
      "                      the same over WebSocket, as a browser does, at the server's\n"
      "                      web port (PATH defaults to /ws)\n"
      "  --name NAME         display name for this run (the stored one is kept)\n"
      "  --create            create a room at once and start when --players are in\n"
      "  --players N         with --create: members to wait for (1-4, default 1)\n"
      "  --join CODE         join the room with this code at once\n"
      "  --map NAME          with --create: the map (default: the first in content/Maps)\n"
      "  --mode score:K|time:S  with --create: first to K kills, or most kills after S seconds\n"
      "  --headless          no window and no sound\n"
      "  --screenshot FILE   save a PNG of the match --shot-after seconds after the set-up, then exit\n"
      "  --shot-after S      seconds of play before the screenshot (default 3)\n"
      "  --quit-after S      exit after S seconds (for scripts)\n"
      "  --width W --height H  window or picture size in pixels (default 1280x720)\n"
      "  --fullscreen        start full screen (F11 or Alt+Enter toggles it)\n"
      "  --unpaced           draw frames as fast as they come instead of at the display's\n"
      "                      refresh (for measuring)\n"
      "  --touch             on-screen touch controls instead of the keyboard axis\n"
      "  --seed S            seed the random source (default: from entropy)\n"
      "  --data-dir DIR      keep settings in DIR instead of the XDG config folder\n"
      "  --no-ads            never show adverts\n"
      "  --log-ui            log where each interface control settles on the window, in\n"
      "                      window points (for driving the game with synthetic input)\n"
      "  --bot               play as a bot (with --create or --join); prints a summary line\n"
      "                      at the match's end, then its remote-call tallies, and exits\n"
      "  --bots N            run a whole match of N bots (1-4) in this process, as fast as it\n"
      "                      goes, print its summary line and exit (needs --headless)\n"
      "  --difficulty D      bots play easy, normal or hard (default: normal; --bots mixes)\n"
      "  --timeout S         give up after S seconds (simulated with --bots, default 900)\n"
      "  --help              print this help and exit\n"
      "\n"
      "keys: Left/Right or A/D run, Up jumps (hold for higher), Space casts, Escape quits,\n"
      "F11 or Alt+Enter toggles full screen. In a match the top-right button leaves it.\n",
      out);
}

MatchRequest RequestOf(const ClientOptions& opt) {
  MatchRequest r;
  // Without --create the role is Join, even when the code is empty. For --bot the parser has
  // already refused that case.
  r.role = opt.create ? MatchRequest::Role::Host : MatchRequest::Role::Join;
  r.code = opt.join;
  r.players = opt.players;
  r.map = opt.map;
  r.mode = opt.mode;
  r.modeValue = opt.modeValue;
  r.onRoomCode = [](const std::string& code) {
    std::printf("room code: %s\n", code.c_str());
    // Standard output into a pipe is usually block-buffered, so without the flush a script waiting
    // for the code to join with would not see it until much later.
    std::fflush(stdout);
  };
  return r;
}

namespace {

// Since this never returns, the parsers below can dereference their optional right after the test.
[[noreturn]] void Bad(const std::string& line) { args::Exit("quillmarch", line); }

// Both bounds are inclusive and the whole text must be a number: "4x" and an empty string are
// refused. The callers narrow the result to int, which loses nothing because their upper bounds
// all fit.
long ParseInt(const std::string& flag, const char* v, long lo, long hi) {
  const std::optional<long> n = args::Number<long>(v, lo, hi);
  if (!n) Bad(flag + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
  return *n;
}

float ParseSeconds(const std::string& flag, const char* v) {
  const std::optional<float> f = args::Number<float>(v, 0, 86400);
  if (!f) Bad(flag + " needs a number of seconds");
  return *f;
}

}  // namespace

ClientOptions ParseClientOptions(int argc, char** argv) {
  ClientOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i past the value, so the loop goes on with the next flag; call it once per flag.
    // Whatever follows is taken as the value, even if it looks like a flag: "--name --bot" sets
    // the name to "--bot".
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Bad(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      PrintClientUsage(stdout);
      std::exit(0);
    } else if (a == "--server") {
      o.server = value();
    } else if (a == "--name") {
      o.name = value();
    } else if (a == "--create") {
      o.create = true;
    } else if (a == "--players") {
      o.players = static_cast<int>(ParseInt(a, value(), 1, 4));
    } else if (a == "--join") {
      o.join = value();
    } else if (a == "--map") {
      o.map = value();
    } else if (a == "--mode") {
      std::string m = value();
      auto colon = m.find(':');
      // With no colon this is the whole text, which is harmless because the next test refuses that
      // case. "score:5" gives mode 0 and value 5, "time:90" gives mode 1 and value 90.
      std::string kind = m.substr(0, colon);
      if (colon == std::string::npos || (kind != "score" && kind != "time")) Bad("--mode is score:K or time:S");
      o.mode = kind == "score" ? 0 : 1;
      o.modeValue = static_cast<int>(ParseInt(a, m.c_str() + colon + 1, 1, 3600));
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--screenshot") {
      o.screenshot = value();
    } else if (a == "--shot-after") {
      o.shotAfter = ParseSeconds(a, value());
    } else if (a == "--quit-after") {
      o.quitAfter = ParseSeconds(a, value());
    } else if (a == "--width") {
      o.width = static_cast<int>(ParseInt(a, value(), 160, 7680));
    } else if (a == "--height") {
      o.height = static_cast<int>(ParseInt(a, value(), 120, 4320));
    } else if (a == "--fullscreen") {
      o.fullscreen = true;
    } else if (a == "--unpaced") {
      o.unpaced = true;
    } else if (a == "--touch") {
      o.touch = true;
    } else if (a == "--seed") {
      // Zero is refused because it means that no seed was given: BotProcess then seeds from the
      // process id and RunHeadlessBots from the random device.
      o.seed = static_cast<std::uint64_t>(ParseInt(a, value(), 1, 2147483647));
    } else if (a == "--data-dir") {
      o.dataDir = value();
    } else if (a == "--no-ads") {
      o.noAds = true;
    } else if (a == "--log-ui") {
      o.logUi = true;
    } else if (a == "--bot") {
      o.bot = true;
    } else if (a == "--bots") {
      o.bots = static_cast<int>(ParseInt(a, value(), 1, 4));
    } else if (a == "--difficulty") {
      o.difficulty = value();
      // Checked here because the name is looked up again later and that result is dereferenced
      // unchecked.
      if (!BotDifficulty::Named(o.difficulty)) Bad("--difficulty is easy, normal or hard");
    } else if (a == "--timeout") {
      o.timeout = ParseSeconds(a, value());
    } else {
      Bad("unknown option '" + a + "'");
    }
  }
  // These tests wait until all flags are read, so the order of flags on the command line does not
  // matter.
  if (o.create && !o.join.empty()) Bad("--create and --join exclude each other");
  // Zero bots means --bots was not given, as ParseInt refuses an explicit 0.
  if (o.bots > 0 && (o.bot || o.create || !o.join.empty() || !o.server.empty()))
    Bad("--bots runs its own room and server; for bots on a server use --bot with --create or --join");
  if (o.bots > 0 && !o.headless) Bad("--bots needs --headless");
  if (o.bot && !o.create && o.join.empty()) Bad("--bot needs --create or --join CODE");
  return o;
}

}  // namespace qm
