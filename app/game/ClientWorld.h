// One client world as the game runs it: every service in place (network,
// stored settings, content store, input, physics, sound, and a window or an
// offscreen target or no picture at all), the game installed, and the menu
// scene requested. The program, bots and tests make their worlds here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/game/GameContent.h"

namespace qm {

class World;

enum class Display { None, Offscreen, Window };

struct ClientConfig {
  std::string name = "main";
  std::uint64_t seed = 0;     // 0: from entropy
  Display display = Display::None;
  int width = 1280, height = 720;
  bool fullscreen = false;
  bool pollSdl = false;       // one world per process reads the window's events
  bool silent = true;         // no sound device
  std::string settingsPath;   // empty: the default settings file
  std::string cacheDir;       // empty: the XDG cache folder (shared screenshot)
  // Adverts are off in headless and bot runs and with --no-ads.
  bool headless = false, bot = false, noAds = false;
  std::string logFile;        // empty: standard error only
  GameOptions game;
};

// Null (with a line on standard error) when a required service cannot start.
std::unique_ptr<World> MakeClientWorld(const ClientConfig& config, std::shared_ptr<const GameContent> content);

}  // namespace qm
