// The browser client (quillmarch.js, started by web/index.html): the same
// game as the desktop's, with the browser's frame callback as its loop, a
// WebSocket to the room server that served the page, and an in-page room
// against bots when that server cannot be reached. The page turns its URL
// into the arguments below (web/page.js).
#include <SDL.h>
#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/args/GameIdentity.h"
#include "app/args/ProgramArgs.h"
#include "app/bots/LobbyBots.h"
#include "app/bots/MatchReport.h"
#include "app/game/ClientWorld.h"
#include "app/game/ControlPlaces.h"
#include "app/game/FirstFrames.h"
#include "menu/ConnectScreen.h"
#include "menu/MenuUI.h"
#include "net/NetCatalogue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/EmbeddedServer.h"
#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"
#include "platform/web/BrowserStorage.h"
#include "platform/web/SoftKeyboard.h"
#include "platform/web/WebPage.h"
#include "platform/web/WebShareSheet.h"
#include "platform/web/WebSocketTransport.h"

namespace {

using namespace qm;

// Failed tries at the page's server before the page plays offline.
constexpr int kTriesBeforeOffline = 2;
// A tab hidden this long gets a fresh link when it is back: no frame ran,
// so nothing was sent, and the server may have given its seat up.
constexpr double kHiddenReconnectSeconds = 1.0;

void PrintUsage() {
  std::puts(
      "usage (as URL options of the page, e.g. /?name=Ann&log-ui=1#CODE):\n"
      "  --server-url URL  the room server's WebSocket (default: this page's host, path /ws)\n"
      "  --name NAME       display name for this visit (the stored one is kept)\n"
      "  --join CODE       join this room at once (the page's #CODE)\n"
      "  --seed S          seed the random source\n"
      "  --touch / --no-touch  on-screen touch controls (default: on with a touch screen)\n"
      "  --no-ads          never show adverts\n"
      "  --offline         play in this page against bots, without a server\n"
      "  --log-ui          log where each control settles, in CSS pixels\n"
      "  --log-frames      log the frame rate and the CPU time per frame every 5 s\n"
      "  --help            print this and stop");
}

struct Options {
  std::string serverUrl, name, join;
  std::uint64_t seed = 0;
  bool touch = false, touchGiven = false, noAds = false, offline = false, logUi = false, logFrames = false;
  int width = 1280, height = 720;
};

// 0: go on; otherwise the exit status (--help, a bad option).
int Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--help") {
      PrintUsage();
      return -1;
    } else if (a == "--server-url" && (v = value())) {
      o.serverUrl = v;
    } else if (a == "--name" && (v = value())) {
      o.name = v;
    } else if (a == "--join" && (v = value())) {
      o.join = v;
    } else if (a == "--seed" && (v = value())) {
      const std::optional<long> n = qm::args::Number<long>(v, 1, 2147483647);
      if (!n) {
        std::fprintf(stderr, "quillmarch: --seed needs a whole number from 1 to 2147483647\n");
        return 2;
      }
      o.seed = static_cast<std::uint64_t>(*n);
    } else if (a == "--touch" || a == "--no-touch") {
      o.touch = a == "--touch";
      o.touchGiven = true;
    } else if (a == "--no-ads") {
      o.noAds = true;
    } else if (a == "--offline") {
      o.offline = true;
    } else if (a == "--log-ui") {
      o.logUi = true;
    } else if (a == "--log-frames") {
      o.logFrames = true;
    } else if ((a == "--width" || a == "--height") && (v = value())) {
      // The desktop client's bounds, so one page size means the same on both.
      const bool wide = a == "--width";
      const std::optional<int> n = wide ? qm::args::Number<int>(v, 160, 7680) : qm::args::Number<int>(v, 120, 4320);
      if (!n) {
        std::fprintf(stderr, "quillmarch: %s needs a whole number from %s\n", a.c_str(), wide ? "160 to 7680" : "120 to 4320");
        return 2;
      }
      (wide ? o.width : o.height) = *n;
    } else {
      std::fprintf(stderr, "quillmarch: unknown or incomplete option '%s' (see --help)\n", a.c_str());
      return 2;
    }
  }
  if (o.serverUrl.empty()) o.offline = true;
  return 0;
}

void Say(World& w, const std::string& line, bool notice = true) {
  w.GetLog().Info(line);
  if (notice) browser::ShowNotice(line);
}

// Everything the frame callback carries from frame to frame. It lives as
// long as the page.
struct WebClient {
  Options opt;
  std::shared_ptr<GameContent> content;
  MemoryNetwork memory;
  std::unique_ptr<EmbeddedServer> inPage;  // the offline room server
  std::unique_ptr<World> world;
  RealClock clock;
  double elapsed = 0;
  ControlPlaces controls;
  FirstFrames firstFrames;
  bool menuFrameNoted = false;
  std::string menuAdjustedIn;  // the scene whose menu was last adjusted
  Ref<MatchReport> report;
  bool everConnected = false, sayReconnected = false;
  int failedTries = 0;
  // The invitation: joined once, through the menu's own join screen.
  bool invitationTried = false;
  std::chrono::steady_clock::time_point lastFrame = std::chrono::steady_clock::now();

  void GoOffline(const std::string& why) {
    if (inPage) return;
    inPage = EmbeddedServer::StartMemory(memory);
    Say(*world, "The room server cannot be reached (" + why +
                    "); playing offline in this page: create a room and add bots.");
  }

  std::unique_ptr<Transport> Connect() {
    if (!inPage && !everConnected && failedTries >= kTriesBeforeOffline)
      GoOffline("no answer at " + opt.serverUrl);
    if (inPage) return memory.Connect();
    std::string error;
    std::unique_ptr<WebSocketTransport> t = WebSocketTransport::Connect(opt.serverUrl, &error);
    if (!t) {
      GoOffline(error);
      return memory.Connect();
    }
    ++failedTries;  // until it connects
    return t;
  }

  void WatchMatch() {
    World::Scope scope(*world);
    GameObject* o = world->CreateObject("MatchReport");
    o->dontDestroyOnLoad = true;
    report = o->AddComponent<MatchReport>();
  }

  MenuUI* FindMenu() const {
    for (GameObject* root : world->RootObjects())
      if (auto found = root->GetComponentsInChildren<MenuUI>(); !found.empty()) return found.front();
    return nullptr;
  }

  // The menu's join screen with the code filled in, its join pressed: the
  // player's own path, so a refusal shows where a typed code's would.
  void TryInvitation() {
    NetClient* net = world->GetService<NetClient>();
    if (invitationTried || opt.join.empty() || !net || !net->IsConnected() || net->InRoom()) return;
    if (!opt.name.empty() && net->DisplayName() != opt.name) return;  // the room sees the visit's name
    if (world->ActiveScene() != scene::Menu || world->SceneLoadPending()) return;
    MenuUI* menu = FindMenu();
    if (!menu || !menu->connectScreen || !menu->connectScreen->roomCodeInput) return;
    invitationTried = true;
    World::Scope scope(*world);
    world->GetLog().Info("Joining room '" + opt.join + "' from the invitation link.");
    menu->SetScreen(MenuScreen::Connect);
    menu->connectScreen->roomCodeInput->SetText(opt.join);
    menu->connectScreen->OnConnectButton();
  }

  // A page is left by closing its tab: the menu's Quit goes.
  void AdjustMenu() {
    const std::string& sceneNow = world->ActiveScene();
    if (sceneNow == menuAdjustedIn) return;
    MenuUI* menu = sceneNow == scene::Menu ? FindMenu() : nullptr;
    if (sceneNow == scene::Menu && !menu) return;
    menuAdjustedIn = sceneNow;
    if (menu && menu->quitButton) {
      World::Scope scope(*world);
      menu->quitButton->gameObject().SetActive(false);
    }
  }

  void Frame() {
    World& w = *world;
    const auto now = std::chrono::steady_clock::now();
    const double gap = std::chrono::duration<double>(now - lastFrame).count();
    lastFrame = now;
    const bool wasHidden = browser::TakeTabHidden();
    if (wasHidden && gap >= kHiddenReconnectSeconds && !inPage && everConnected) {
      // No frame ran while the tab was hidden: the link is made afresh and
      // the seat resumed, as after any loss.
      char secs[32];
      std::snprintf(secs, sizeof secs, "%.0f", gap);
      Say(w, std::string("Back after ") + secs + " s away: reconnecting to the room server.");
      WebSocketTransport::DropAll("the tab was hidden");
      sayReconnected = true;
    }
    const float dt = clock.Tick();
    elapsed += dt;
    if (inPage) {
      memory.SetTime(elapsed);
      inPage->Step(elapsed);
    }
    // A scene requested in this frame loads at its end, after its picture.
    const std::string sceneDrawn = w.ActiveScene();
    w.Step(dt);
    if (inPage) inPage->Step(elapsed);
    browser::SyncSoftKeyboard();
    firstFrames.After(w, sceneDrawn);
    if (!menuFrameNoted && sceneDrawn == scene::Menu) {
      menuFrameNoted = true;
      char ms[32];
      std::snprintf(ms, sizeof ms, "%.0f", browser::SinceNavigationMs());
      w.GetLog().Info(std::string("First menu frame ") + ms + " ms after navigation.");
    }
    AdjustMenu();
    if (opt.logUi) controls.Observe(w);
    World::Scope scope(w);
    NetClient* net = w.GetService<NetClient>();
    // A name for this visit only: the stored one stays for the next.
    if (net && !opt.name.empty() && net->IsConnected() && net->DisplayName() != opt.name)
      net->SetDisplayName(opt.name);
    TryInvitation();
    if (report && report->Done()) {
      // A room left before any match had none to sum up.
      if (report->Started()) {
        std::printf("%s\n", report->Summary().ToJson().c_str());
        std::fflush(stdout);
      }
      w.Destroy(&report->gameObject());
      WatchMatch();
    }
  }
};

// --log-frames: "Frames: 300 in 5.0 s (60.0 a second), CPU per frame median
// 2.1 ms, 95th percentile 3.4 ms", the frame callback's own time.
class FrameTimes {
 public:
  void Add(World& w, double cpuMs) {
    const auto now = std::chrono::steady_clock::now();
    if (cpu_.empty()) since_ = now;
    cpu_.push_back(cpuMs);
    const double span = std::chrono::duration<double>(now - since_).count();
    if (span < kWindowSeconds) return;
    std::sort(cpu_.begin(), cpu_.end());
    char line[160];
    std::snprintf(line, sizeof line,
                  "Frames: %zu in %.1f s (%.1f a second), CPU per frame median %.2f ms, 95th percentile %.2f ms",
                  cpu_.size(), span, static_cast<double>(cpu_.size() - 1) / span, cpu_[cpu_.size() / 2],
                  cpu_[cpu_.size() * 95 / 100]);
    w.GetLog().Info(line);
    cpu_.clear();
  }

 private:
  static constexpr double kWindowSeconds = 5;
  std::vector<double> cpu_;
  std::chrono::steady_clock::time_point since_;
};

void OnFrame(void* client) {
  auto* c = static_cast<WebClient*>(client);
  if (!c->opt.logFrames) return c->Frame();
  static FrameTimes times;
  const auto start = std::chrono::steady_clock::now();
  c->Frame();
  times.Add(*c->world, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

int main(int argc, char** argv) {
  qm::SetApplication(qm::GameIdentity());
  auto* app = new WebClient();  // the page's lifetime: never freed
  if (const int status = Parse(argc, argv, app->opt)) return status < 0 ? 0 : status;
  const Options& opt = app->opt;

  app->content = std::make_shared<GameContent>();
  {
    Log log("content");
    if (!LoadGameContent(Resources(), log, *app->content)) {
      std::fprintf(stderr, "quillmarch: the game content in '%s' is broken (see the lines above)\n",
                   Resources::DefaultRoot().c_str());
      return 1;
    }
  }

  ClientConfig cc;
  cc.name = "client";
  cc.seed = opt.seed;
  cc.display = Display::Window;
  cc.width = opt.width;
  cc.height = opt.height;
  cc.pollSdl = true;
  cc.silent = false;
  const bool touch = opt.touchGiven ? opt.touch : browser::IsTouchScreen();
  cc.game.mobileControls = touch;
  cc.game.touchControls = touch;
  cc.settingsPath = std::string(browser::kStorageMark) + "quillmarch/settings.json";
  cc.noAds = opt.noAds;
  cc.game.connector = [app]() { return app->Connect(); };
  std::shared_ptr<const GameContent> content = app->content;
  cc.game.addLobbyBot = [content](World& host) { SpawnLobbyBot(host, content); };
  cc.game.removeLobbyBot = [](World& host) { RemoveLobbyBot(host); };
  cc.game.isLobbyBot = [](const World& host, std::int32_t actor) { return IsLobbyBot(host, actor); };
  if (opt.offline) app->inPage = EmbeddedServer::StartMemory(app->memory);

  app->world = MakeClientWorld(cc, app->content);
  if (!app->world) return 1;
  World& w = *app->world;
  ShareSheet::Install(w, std::make_unique<WebShareSheet>());
  // SDL starts taking text at once; here a text field asks for it (and so
  // brings up a phone's keyboard only then).
  SDL_StopTextInput();
  w.GetLog().Info(opt.offline ? std::string("Playing offline in this page.")
                              : "Room server: " + opt.serverUrl + (touch ? "; touch controls on." : "."));
  if (NetClient* net = w.GetService<NetClient>()) {
    net->onConnected.Subscribe([app] {
      app->everConnected = true;
      if (app->sayReconnected) Say(*app->world, "Reconnected to the room server.");
      app->sayReconnected = false;
    });
    // The same line the native client prints, for scripts that read the console.
    net->onRoomCreated.Subscribe([net] {
      std::printf("room code: %s\n", net->RoomName().c_str());
      std::fflush(stdout);
    });
    net->onJoined.Subscribe([app, net] { app->world->GetLog().Info("Joined room '" + net->RoomName() + "'."); });
    net->onJoinFailed.Subscribe([app](const NetFailure& f) {
      if (!app->invitationTried || app->opt.join.empty()) return;  // the join screen says it
      std::string why = f.message.empty() ? "refused" : f.message;
      while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
      Say(*app->world, "Cannot join room '" + app->opt.join + "' from the invitation: " + why + ".");
      app->opt.join.clear();
      if (MenuUI* menu = app->FindMenu()) menu->SetScreen(MenuScreen::Start);
    });
    net->onJoined.Subscribe([app] { app->opt.join.clear(); });
  }
  app->WatchMatch();
  // 0: the browser's own frame rate (requestAnimationFrame); main returns
  // and the page keeps running.
  emscripten_set_main_loop_arg(OnFrame, app, 0, false);
  return 0;
}
