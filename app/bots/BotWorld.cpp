#include "app/bots/BotWorld.h"

#include "app/bots/BotController.h"
#include "app/bots/MatchReport.h"
#include "net/NetCatalogue.h"
#include "platform/engine/World.h"
#include "platform/settings/Settings.h"

namespace qm {

BotParts AttachBot(World& world, const BotSpec& botSpec) {
  World::Scope scope(world);
  BotParts parts;
  GameObject* o = world.CreateObject("Bot");
  o->dontDestroyOnLoad = true;
  parts.controller = o->AddComponent<BotController>();
  parts.controller->difficulty = botSpec.difficulty;
  parts.controller->Seed(botSpec.seed * 7919 + 17);
  parts.report = o->AddComponent<MatchReport>();
  if (!botSpec.autoMatch) return parts;
  AutoMatch* am = o->AddComponent<AutoMatch>();
  am->Request(botSpec);
  parts.autoMatch = am;
  return parts;
}

Bot MakeBot(const BotSpec& botSpec, std::shared_ptr<const GameContent> content, NetClient::Connector connector,
            const std::string& settingsPath) {
  Bot bot;
  ClientConfig cc;
  cc.name = botSpec.name;
  cc.seed = botSpec.seed;
  cc.display = Display::None;
  cc.silent = true;
  cc.headless = cc.bot = true;  // bots never show adverts
  cc.settingsPath = settingsPath;
  cc.game.connector = std::move(connector);
  bot.world = MakeClientWorld(cc, std::move(content));
  if (!bot.world) return bot;
  // The network manager restores the stored name when it starts.
  if (Settings* s = bot.world->GetService<Settings>()) s->SetString(settingkey::PlayerName, botSpec.name);
  bot.parts = AttachBot(*bot.world, botSpec);
  return bot;
}

}  // namespace qm
