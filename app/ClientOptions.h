// The game client's command line: its options, its help text, and the
// parser that exits 2 with one line on a bad argument.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/game/AutoMatch.h"

namespace qm {

struct ClientOptions {
  std::string server, name, join, map, screenshot, dataDir;
  bool create = false, headless = false, fullscreen = false, touch = false, noAds = false, bot = false;
  bool logUi = false, unpaced = false;
  int bots = 0;
  std::string difficulty;
  float timeout = 900;
  int players = 1, mode = 0, modeValue = 5, width = 1280, height = 720;
  std::uint64_t seed = 0;
  float shotAfter = 3, quitAfter = 0;
};

void PrintClientUsage(std::FILE* out);
// Exits 0 after --help, and 2 with one line on a bad argument.
ClientOptions ParseClientOptions(int argc, char** argv);
// --create or --join and the match settings; the room code goes to
// standard output for scripts.
MatchRequest RequestOf(const ClientOptions& opt);

}  // namespace qm
