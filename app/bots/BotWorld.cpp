/*
 * Sets up a bot as one object in a client world that has neither display nor sound. MakeBot makes
 * the world and hands it to AttachBot, which also serves a world made elsewhere.
 */
#include "app/bots/BotWorld.h"

#include "app/bots/BotController.h"
#include "app/bots/MatchReport.h"
#include "net/NetCatalogue.h"
#include "platform/engine/World.h"
#include "platform/settings/Settings.h"

namespace qm {

BotParts AttachBot(World& world, const BotSetup& setup) {
  World::Scope scope(world);
  BotParts parts;
  GameObject* o = world.CreateObject("Bot");
  o->dontDestroyOnLoad = true;
  parts.controller = o->AddComponent<BotController>();
  parts.controller->difficulty = setup.difficulty;
  // The world gets the bare seed in MakeBot; the controller gets another number derived from it,
  // 7936 for seed 1.
  parts.controller->Seed(setup.seed * 7919 + 17);
  parts.report = o->AddComponent<MatchReport>();
  if (!setup.autoMatch) return parts;
  AutoMatch* am = o->AddComponent<AutoMatch>();
  am->Request(setup);
  parts.autoMatch = am;
  return parts;
}

Bot MakeBot(const BotSetup& setup, std::shared_ptr<const GameContent> content, NetClient::Connector connector,
            const std::string& settingsPath) {
  Bot bot;
  ClientConfig cc;
  cc.name = setup.name;
  cc.seed = setup.seed;
  cc.display = Display::None;
  cc.silent = true;
  cc.headless = cc.bot = true;  // bots never show adverts
  cc.settingsPath = settingsPath;
  cc.game.connector = std::move(connector);
  bot.world = MakeClientWorld(cc, std::move(content));
  // The parts are all null in this case, so a caller has to test the world before using them.
  if (!bot.world) return bot;
  // The network manager restores the stored name when it starts.
  if (Settings* s = bot.world->GetService<Settings>()) s->SetString(settingkey::PlayerName, setup.name);
  bot.parts = AttachBot(*bot.world, setup);
  return bot;
}

}  // namespace qm
