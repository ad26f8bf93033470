// A --bot process: one bot in this client's world, on a room server. Once
// its match is over it prints the summary, its remote-call tallies and its
// link's traffic, leaves the room properly, and names the exit code. And
// --bots: a whole match of bots in this process, in virtual time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/ClientOptions.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/Transport.h"

namespace qm {

class MatchReport;
struct GameContent;

class BotProcess {
 public:
  // The settings file a bot keeps its name in, away from the player's
  // stored settings; empty when --data-dir names the folder.
  static std::string SettingsFile(const ClientOptions& opt);

  // Attaches the bot to `w`, whose settings are at `settingsFile`.
  BotProcess(World& w, const ClientOptions& opt, std::string settingsFile);

  // After each frame, with the seconds since launch: the program's exit
  // code once the bot is done (its settings file is gone then).
  std::optional<int> AfterFrame(double elapsed);

 private:
  struct Traffic {
    double at = 0;  // seconds since launch
    TransportStats stats;
  };
  int Finish(double elapsed, bool late);

  World& w_;
  const ClientOptions& opt_;
  std::string settingsFile_;
  MatchReport* report_ = nullptr;
  std::optional<Traffic> trafficFrom_;  // the link's counters as the match began
  std::string joinRefused_;
};

// --bots: prints the match's summary line; 1 when it did not finish.
int RunHeadlessBots(const ClientOptions& opt, std::shared_ptr<const GameContent> content);

}  // namespace qm
