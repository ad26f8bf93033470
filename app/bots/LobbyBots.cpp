/*
 * Keeps the bots of a host's lobby, from joining to removal. Add makes a world that asks to join,
 * EndFrame steps it and erases it once it has left or was refused. An entry's leavingFrames
 * carries its state: negative while the bot stays, positive while it is leaving, zero when it is
 * to be erased. The free functions work on the LobbyBots service of the host world, which
 * SpawnLobbyBot adds on first use.
 */
#include "app/bots/LobbyBots.h"

#include "menu/LobbyScreen.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "net/NetworkManager.h"
#include "platform/multiplayer/NetClient.h"

namespace qm {

LobbyBots::LobbyBots(std::shared_ptr<const GameContent> content) : content_(std::move(content)) {}

LobbyBots::~LobbyBots() {
  for (auto& e : bots_) {
    // Bots still here when the service goes get no countdown; their worlds end at once.
    e->bot.world.reset();
    std::error_code ec;
    std::filesystem::remove(e->settingsPath, ec);
  }
}

// True means that the bot's world was made, not that it has a seat: a refusal arrives later and is
// handled in EndFrame.
bool LobbyBots::Add(World& host, const std::string& code, const BotDifficulty& difficulty) {
  World::Scope scope(host);
  NetworkManager* nm = NetworkManager::inst;
  NetClient* net = NetClient::Of(&host);
  if (!nm || !net || !net->InRoom()) {
    host.GetLog().Error("A bot can only be added while in a room.");
    return false;
  }
  // A bot that would wait for a seat would take the next one that comes
  // free, from a friend whose link dropped for a moment.
  const std::size_t seats = static_cast<std::size_t>(net->MaxPlayers() > 0 ? net->MaxPlayers() : nm->maxPlayers);
  // With a limit of 4 and four members no bot is made; if neither the room nor the manager gives a
  // limit, this check is skipped.
  if (seats > 0 && net->Members().size() >= seats) {
    host.GetLog().Info("The room is full; no bot was added.");
    Tell(host, kRoomFullNotice);
    return false;
  }
  NetClient::Connector connector = nm->connector;
  if (!connector) {
    host.GetLog().Error("This client has no connection settings to hand a bot; no bot was added.");
    return false;
  }
  ++serial_;
  BotSetup setup;
  // A name of its own: the lobby adds the bot mark ("Bot 1 (bot)" said it twice).
  static constexpr const char* kNames[] = {"Ember", "Quill", "Moss", "Sable", "Wren", "Flint"};
  // The serial is already raised, so the first bot is Ember and the seventh is Ember again.
  setup.name = kNames[static_cast<std::size_t>(serial_ - 1) % std::size(kNames)];
  setup.difficulty = difficulty;
  setup.seed = static_cast<std::uint64_t>(host.GetRandom().Range(1, 1 << 30));
  setup.role = AutoMatch::Role::Join;
  setup.code = code;
  // AutoMatch then asks only once, which makes a refusal final and lets EndFrame drop the bot.
  setup.retry = false;
  auto e = std::make_unique<Entry>();
  std::error_code ec;
  e->settingsPath = (std::filesystem::temp_directory_path(ec) /
                     ("qm-lobby-bot-" + std::to_string(::getpid()) + "-" + std::to_string(serial_) + ".json"))
                        .string();
  e->bot = MakeBot(setup, content_, connector, e->settingsPath);
  if (!e->bot.world) return false;
  // The handler keeps a plain pointer to the entry. It stays valid when bots_ grows, since the
  // vector holds owning pointers and the entry itself does not move.
  if (NetClient* botNet = NetClient::Of(e->bot.world.get()))
    botNet->onJoinFailed.Subscribe([entry = e.get()](const NetFailure& f) {
      entry->refusal = f.message.empty() ? "refused" : f.message;
    });
  bots_.push_back(std::move(e));
  return true;
}

void LobbyBots::Tell(World& host, const std::string& notice) {
  World::Scope scope(host);
  if (LobbyScreen* lobby = host.FindComponent<LobbyScreen>()) lobby->ShowNotice(notice);
}

void LobbyBots::Leave(Entry& e) {
  // A second request must not start the countdown again.
  if (e.leavingFrames >= 0) return;
  World::Scope scope(*e.bot.world);
  if (NetClient* net = NetClient::Of(e.bot.world.get()); net && net->InRoom()) net->LeaveRoom();
  e.leavingFrames = 10;  // a few frames to send the leave before the world goes
}

bool LobbyBots::RemoveNewest() {
  // Bots already leaving are passed over, so two calls in a row remove two different bots.
  for (auto it = bots_.rbegin(); it != bots_.rend(); ++it)
    if ((*it)->leavingFrames < 0) {
      Leave(**it);
      return true;
    }
  return false;
}

bool LobbyBots::RemoveActor(std::int32_t actor) {
  for (auto& e : bots_) {
    NetClient* net = NetClient::Of(e->bot.world.get());
    // The actor number is compared only while the bot is in the room, so one that is still joining
    // cannot be removed this way.
    if (e->leavingFrames < 0 && net && net->InRoom() && net->LocalActor() == actor) {
      Leave(*e);
      return true;
    }
  }
  return false;
}

// Bots still joining and bots on their way out are both left out.
std::vector<std::int32_t> LobbyBots::Actors() const {
  std::vector<std::int32_t> out;
  for (const auto& e : bots_)
    if (NetClient* net = NetClient::Of(e->bot.world.get()); net && net->InRoom() && e->leavingFrames < 0)
      out.push_back(net->LocalActor());
  return out;
}

void LobbyBots::EndFrame(World& host) {
  float dt = host.DeltaTime();
  std::size_t joinedBefore = Actors().size();
  for (auto& e : bots_) {
    e->bot.world->Step(dt);
    // The count drops after the step, so a bot told to leave between frames gets ten more steps
    // before it is erased.
    if (e->leavingFrames > 0) --e->leavingFrames;
    if (!e->refusal.empty() && e->leavingFrames < 0) {
      host.GetLog().Info("The room refused a bot (" + e->refusal + "); it is not asked again.");
      Tell(host, kRefusedNotice + e->refusal);
      // A refused bot has no room to leave, so it skips the countdown and is erased at the end of
      // this same call.
      e->leavingFrames = 0;
    }
  }
  // The host's lobby heard of the member before the bot itself knew it was
  // in: mark the slot as a bot now.
  if (Actors().size() != joinedBefore) {
    World::Scope scope(host);
    if (LobbyScreen* lobby = host.FindComponent<LobbyScreen>()) lobby->UpdateUI();
  }
  // The settings file is deleted here as well, while the entry that knows its path still exists.
  auto gone = std::remove_if(bots_.begin(), bots_.end(), [](const std::unique_ptr<Entry>& e) {
    if (e->leavingFrames != 0) return false;
    std::error_code ec;
    std::filesystem::remove(e->settingsPath, ec);
    return true;
  });
  bots_.erase(gone, bots_.end());
}

bool SpawnLobbyBot(World& hostWorld, std::shared_ptr<const GameContent> content, const BotDifficulty& difficulty) {
  NetClient* net = NetClient::Of(&hostWorld);
  if (!net || !net->InRoom()) {
    hostWorld.GetLog().Error("A bot can only be added while in a room.");
    return false;
  }
  LobbyBots* bots = hostWorld.GetService<LobbyBots>();
  // The content is used only when the service is made; later calls keep the content of the first.
  if (!bots) bots = &hostWorld.AddService(std::make_unique<LobbyBots>(std::move(content)));
  return bots->Add(hostWorld, net->RoomName(), difficulty);
}

bool RemoveLobbyBot(World& hostWorld) {
  LobbyBots* bots = hostWorld.GetService<LobbyBots>();
  return bots && bots->RemoveNewest();
}

bool RemoveLobbyBot(World& hostWorld, std::int32_t actor) {
  LobbyBots* bots = hostWorld.GetService<LobbyBots>();
  return bots && bots->RemoveActor(actor);
}

// False also for a bot that has not joined yet or is already leaving, as Actors lists neither.
bool IsLobbyBot(const World& hostWorld, std::int32_t actor) {
  LobbyBots* bots = hostWorld.GetService<LobbyBots>();
  if (!bots) return false;
  auto actors = bots->Actors();
  return std::find(actors.begin(), actors.end(), actor) != actors.end();
}

}  // namespace qm
