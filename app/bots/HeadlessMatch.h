// A whole match in one process and in virtual time: a room server core over
// a MemoryNetwork and N bot worlds, stepped in turn with a fixed frame and
// no waiting. The first bot creates the room and starts it once all are in;
// the others join by the code it got. Same options and seed: same match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/bots/BotDifficulty.h"
#include "app/bots/BotWorld.h"
#include "app/bots/MatchSummary.h"
#include "platform/multiplayer/MemoryNetwork.h"

namespace qm {

class EmbeddedServer;
struct GameContent;

struct HeadlessMatchOptions {
  int bots = 4;
  std::string map;  // empty: the first map
  int mode = 0, modeValue = 5;
  std::uint64_t seed = 1;
  float timeout = 900;  // simulated seconds for the whole run
  float dt = 1.0f / 50;
  // One per bot, repeated when shorter; empty: a mix of normal and hard.
  std::vector<BotDifficulty> difficulties;
  // The links between the bots and the server, and the server's relay tick
  // (seconds; 0: at once).
  MemoryNetworkOptions network;
  double relayTick = 0;
};

// The bot of seat `index` (seat 0 hosts) in a match of `options`: its name,
// its difficulty, a seed of its own drawn from the match's, and the room the
// host opens. The caller hooks the host's onRoomCode.
BotSetup SeatSetup(const HeadlessMatchOptions& options, int index, AutoMatch::Role role, const std::string& code);

class HeadlessMatch {
 public:
  HeadlessMatch(HeadlessMatchOptions options, std::shared_ptr<const GameContent> content);
  ~HeadlessMatch();
  HeadlessMatch(const HeadlessMatch&) = delete;
  HeadlessMatch& operator=(const HeadlessMatch&) = delete;

  // One frame of the server and of every bot.
  void Step();
  // Every bot has settled after the match's end.
  bool Done() const;
  bool TimedOut() const { return time_ >= options_.timeout; }
  // Steps until Done or the timeout; a timed-out run ends every report with "timeout".
  bool Run();

  double SimulatedSeconds() const { return time_; }
  // Seconds since the match started on the host, 0 before.
  float MatchSeconds() const;
  std::size_t BotCount() const { return bots_.size(); }
  World& BotWorldAt(std::size_t i) { return *bots_[i].world; }
  const BotParts& PartsAt(std::size_t i) const { return bots_[i].parts; }
  // The host's summary; every other bot's should show the same outcome.
  const MatchSummary& Summary() const;
  bool AllAgree() const;
  // Why a run did not start (a world failed to make); empty when fine.
  const std::string& Fault() const { return fault_; }

 private:
  void AddBot(int index, AutoMatch::Role role, const std::string& code);

  HeadlessMatchOptions options_;
  std::shared_ptr<const GameContent> content_;
  MemoryNetwork network_;
  std::unique_ptr<EmbeddedServer> server_;
  std::vector<Bot> bots_;
  std::string code_, fault_;
  double time_ = 0;
  std::filesystem::path dir_;
};

}  // namespace qm
