// quillmarch: the game client. Opens a window (or runs headless), connects
// to a room server (by default one embedded in this process on loopback),
// and shows the menu; --create and --join run the room flow by themselves.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/BotProcess.h"
#include "app/ClientOptions.h"
#include "app/FrameStats.h"
#include "app/args/GameIdentity.h"
#include "app/args/ProgramArgs.h"
#include "app/bots/LobbyBots.h"
#include "app/game/AutoMatch.h"
#include "app/game/ClientWorld.h"
#include "app/game/ControlPlaces.h"
#include "app/game/FirstFrames.h"
#include "match/GameManager.h"
#include "platform/engine/FramePacer.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/input/Input.h"
#include "platform/multiplayer/EmbeddedServer.h"
#include "platform/multiplayer/EnetTransport.h"
#include "platform/multiplayer/NetClient.h"
#ifndef __EMSCRIPTEN__
#include "platform/multiplayer/WebSocketClientTransport.h"
#endif
#include "platform/render/Renderer.h"
#include "platform/resources/Resources.h"
#include "platform/settings/Settings.h"

namespace {

using namespace qm;

constexpr std::uint16_t kDefaultPort = 27960;  // quillmarch-server's default too

[[noreturn]] void Bad(const std::string& line) { args::Exit("quillmarch", line); }

// Where the client plays: the server --server names, else a room server
// embedded in this process, else the one already on this machine's port.
std::function<std::unique_ptr<Transport>()> RoomServerConnector(const ClientOptions& opt,
                                                               std::unique_ptr<EmbeddedServer>& embedded) {
  if (!opt.server.empty()) {
    std::string host, path;
    std::uint16_t port = 0;
#ifndef __EMSCRIPTEN__
    if (opt.server.rfind("ws://", 0) == 0) {
      if (!ParseWebSocketUrl(opt.server, host, port, path)) Bad("--server needs ws://HOST:PORT[/PATH]");
      return [host, port, path]() -> std::unique_ptr<Transport> {
        return WebSocketClientTransport::Connect(host, port, path);
      };
    } else
#endif
    {
      if (!args::ParseHostPort(opt.server, host, port)) Bad("--server needs HOST:PORT");
      return [host, port]() -> std::unique_ptr<Transport> { return EnetTransport::Connect(host, port); };
    }
  } else {
    // The first instance on this machine hosts rooms on the usual port; a
    // second one finds it there, so two players on one machine meet.
    std::string error;
    embedded = EmbeddedServer::StartUdp(kDefaultPort, &error);
    if (embedded) {
      return embedded->Connector();
    } else {
      std::fprintf(stderr, "quillmarch: port %u is in use; playing on the room server there\n", kDefaultPort);
      return []() -> std::unique_ptr<Transport> { return EnetTransport::Connect("127.0.0.1", kDefaultPort); };
    }
  }
}

ClientConfig ConfigFor(const ClientOptions& opt, const std::shared_ptr<const GameContent>& content,
                       const std::string& botSettings) {
  ClientConfig cc;
  cc.name = opt.name.empty() ? (opt.bot ? "bot" : "client") : opt.name;
  cc.seed = opt.seed;
  cc.display = opt.headless ? (opt.screenshot.empty() ? Display::None : Display::Offscreen) : Display::Window;
  cc.width = opt.width;
  cc.height = opt.height;
  cc.fullscreen = opt.fullscreen;
  cc.pollSdl = !opt.headless;
  cc.silent = opt.headless;
  cc.game.mobileControls = opt.touch;
  cc.game.touchControls = opt.touch;
  cc.settingsPath = Settings::DefaultPath(opt.dataDir);
  if (!botSettings.empty()) cc.settingsPath = botSettings;
  if (!opt.dataDir.empty()) cc.cacheDir = opt.dataDir;
  cc.headless = opt.headless;
  cc.bot = opt.bot;
  cc.noAds = opt.noAds;
  cc.logFile = LogSink::DefaultFilePath();
  if (!opt.bot && !opt.headless) {
    // The host's lobby can fill its room with bots running in this process.
    cc.game.addLobbyBot = [content](World& host) { SpawnLobbyBot(host, content); };
    cc.game.removeLobbyBot = [](World& host) { RemoveLobbyBot(host); };
    cc.game.isLobbyBot = [](const World& host, std::int32_t actor) { return IsLobbyBot(host, actor); };
  }
  return cc;
}

// F11, and Alt with Return, turn full screen on and off.
void ToggleFullscreenKeys(const Input& input, Renderer& window) {
  const bool alt = input.GetKey(KeyCode::LeftAlt) || input.GetKey(KeyCode::RightAlt);
  const bool enter = input.GetKeyDown(KeyCode::Return) || input.GetKeyDown(KeyCode::KeypadEnter);
  if (input.GetKeyDown(KeyCode::F11) || (alt && enter)) window.ToggleFullscreen();
}

// "match started" once each time this client's match begins: process tests
// wait for it instead of sleeping through the countdown.
class MatchStartedLine {
 public:
  void After(World& w) {
    World::Scope scope(w);
    const GameManager* gm = GameManager::inst;
    const bool running = gm && gm->gameState == GameState::Playing;
    if (running && !running_) {
      std::printf("match started\n");
      std::fflush(stdout);
    }
    running_ = running;
  }

 private:
  bool running_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  FirstFrames firstFrames;
  SetApplication(GameIdentity());
  const ClientOptions opt = ParseClientOptions(argc, argv);
  // Several bot worlds would fill the terminal; errors still show.
  if (opt.bot || opt.bots > 0) ::setenv("QM_LOG_QUIET", "1", 0);

  auto content = std::make_shared<GameContent>();
  {
    Log log("content");
    if (!LoadGameContent(Resources(), log, *content)) {
      std::fprintf(stderr, "quillmarch: the game content in '%s' is broken (see the lines above)\n",
                   Resources::DefaultRoot().c_str());
      return 1;
    }
  }

  if (opt.bots > 0) return RunHeadlessBots(opt, content);

  std::unique_ptr<EmbeddedServer> embedded;
  auto connector = RoomServerConnector(opt, embedded);
  const std::string botSettings = opt.bot ? BotProcess::SettingsFile(opt) : std::string();
  ClientConfig cc = ConfigFor(opt, content, botSettings);
  cc.game.connector = std::move(connector);
  std::unique_ptr<World> world = MakeClientWorld(cc, content);
  if (!world) return 1;
  World& w = *world;

  std::optional<BotProcess> bot;
  if (opt.bot) {
    bot.emplace(w, opt, botSettings);
  } else if (opt.create || !opt.join.empty()) {
    World::Scope scope(w);
    GameObject* o = w.CreateObject("AutoMatch");
    o->dontDestroyOnLoad = true;
    o->AddComponent<AutoMatch>()->Request(RequestOf(opt));
  }

  RealClock clock;
  double elapsed = 0, playingFor = 0;
  Input* input = w.GetService<Input>();
  ControlPlaces controls;
  // Only a window is paced: headless runs step as they always have.
  Renderer* window = w.GetService<Renderer>();
  if (window && !window->IsWindow()) window = nullptr;
  std::optional<FramePacer> pacer;
  if (window && !opt.unpaced) pacer.emplace(window->RefreshRate());
  FrameStats stats(window && opt.quitAfter > 0);
  MatchStartedLine matchStarted;
  for (std::uint64_t frame = 0;; ++frame) {
    float dt = clock.Tick();
    // A scene requested in this frame loads at its end, after its picture.
    const std::string sceneDrawn = w.ActiveScene();
    stats.BeginWork();
    w.Step(dt);
    stats.EndWork();
    firstFrames.After(w, sceneDrawn);
    if (window && input) ToggleFullscreenKeys(*input, *window);
    // The window may have moved to a display of another rate.
    if (pacer && frame % 120 == 0) pacer->SetRate(window->RefreshRate());
    if (opt.logUi) controls.Observe(w);
    matchStarted.After(w);
    elapsed += dt;
    if (input && input->QuitRequested()) break;
    if (bot)
      if (std::optional<int> code = bot->AfterFrame(elapsed)) return *code;
    if (opt.quitAfter > 0 && elapsed >= opt.quitAfter) {
      if (window) std::printf("%s\n", stats.Line(elapsed, pacer ? pacer->Rate() : 0).c_str());
      break;
    }
    World::Scope scope(w);
    // A name for this run only: the stored one stays for the next run.
    if (NetClient* net = w.GetService<NetClient>(); !opt.name.empty() && net && net->IsConnected() &&
                                                    net->DisplayName() != opt.name)
      net->SetDisplayName(opt.name);
    GameManager* gm = GameManager::inst;
    if (gm && gm->gameState != GameState::Initiation) playingFor += dt;
    if (!opt.screenshot.empty() && playingFor >= opt.shotAfter) {
      Renderer* r = w.GetService<Renderer>();
      bool ok = r && r->SavePng(opt.screenshot);
      std::printf(ok ? "screenshot: %s\n" : "screenshot failed: %s\n", opt.screenshot.c_str());
      return ok ? 0 : 1;
    }
    if (!w.GetService<Renderer>()) std::this_thread::sleep_for(std::chrono::milliseconds(8));
    if (pacer) pacer->Wait();
  }
  return 0;
}
