// Making bots: a bot is an ordinary client world (MakeClientWorld) with the
// room flow (AutoMatch), a BotController feeding its Input and a
// MatchReport, all on one object that survives scene loads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/bots/BotDifficulty.h"
#include "app/game/AutoMatch.h"
#include "app/game/ClientWorld.h"
#include "platform/multiplayer/NetClient.h"

namespace qm {

class BotController;
class MatchReport;

// The room flow's part is the MatchRequest (a bot host waits for two).
struct BotSetup : MatchRequest {
  BotSetup() { players = 2; }

  std::string name = "Bot";  // display name in the room
  BotDifficulty difficulty;
  std::uint64_t seed = 1;    // the bot's choices; the world's random too
  // The room flow; without one the bot only plays (the menu or a lobby
  // brings its world into a room).
  bool autoMatch = true;
};

struct BotParts {
  BotController* controller = nullptr;
  MatchReport* report = nullptr;
  AutoMatch* autoMatch = nullptr;
};

// Adds the bot's driver, report and room flow to a world made elsewhere
// (the program's own window world plays as a bot this way).
BotParts AttachBot(World& world, const BotSetup& setup);

struct Bot {
  std::unique_ptr<World> world;
  BotParts parts;
};

// A windowless, silent client world that plays as a bot. `settingsPath`
// keeps its stored name away from the player's own settings.
Bot MakeBot(const BotSetup& setup, std::shared_ptr<const GameContent> content, NetClient::Connector connector,
            const std::string& settingsPath);

}  // namespace qm
