// Assembles the game in a world: the templates (tiles, the character,
// projectiles, effects) and the two scenes, with their values read from
// content/Game.json and content/Spells.json. The program, the tools and the
// tests build their worlds through here, so all run the same game.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Math.h"
#include "platform/render/Color.h"
#include "spells/SpellList.h"

namespace qm {

class World;
class Resources;
class Log;
class Transport;

// The values the content gives the templates and scenes.
struct GameValues {
  int maxHp = 3;
  float moveSpeed = 6.5f, jumpForce = 8.5f, jumpTime = 0.35f, mass = 1, gravityScale = 2.4f;
  Vec2 colliderSize{0.6f, 0.9f}, colliderOffset{0, -0.05f}, spellSpawn{0.55f, 0.05f};
  std::vector<std::string> looks;
  float endGameHangTime = 4, deadDuration = 3;
  int spellDistribution = 0;
  float cameraSize = 7.5f;
  Vec3 cameraOffset{0, 0, -5};
  Vec2 cameraMin{-6, -2}, cameraMax{6, 3};
  // What the camera frames around the map's tiles (their centres), in
  // world units: beside them, above (jumps) and below.
  float frameSide = 1, frameAbove = 3, frameBelow = 0.5f;
  Color background = Color::FromBytes(29, 26, 54);
  std::vector<std::string> tiles;
  std::vector<Color> panelColours;
  std::vector<std::string> playerHit, playerDeath;
  std::string buttonHover, buttonClick;
  std::string countdownBeep, countdownGo, winFanfare, jump, land, pickup;
  struct Projectile {
    std::string name, sprite;
    Vec2 size{0.5f, 0.3f};
  };
  std::vector<Projectile> projectiles;
};

struct GameContent {
  GameValues values;
  SpellList spells;
};

// Reads the content; false (with error lines) when something is missing
// or malformed.
bool LoadGameContent(const Resources& resources, Log& log, GameContent& out);

struct GameOptions {
  // Sideways input from the touch controls instead of the keyboard axis.
  bool mobileControls = false;
  // The on-screen controls (left, right, jump, cast) in the match.
  bool touchControls = false;
  // How the network manager reaches the room server; empty when the
  // program connects the world's client itself.
  std::function<std::unique_ptr<Transport>()> connector;
  // The lobby's bot controls (the program's bots); none: no bot buttons.
  std::function<void(World&)> addLobbyBot, removeLobbyBot;
  std::function<bool(const World&, std::int32_t actor)> isLobbyBot;
};

// Registers templates and scenes in the world. The content must outlive it.
void InstallGame(World& world, const std::shared_ptr<const GameContent>& content, const GameOptions& options = {});

}  // namespace qm
