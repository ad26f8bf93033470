// quillmarch: the game client. Opens a window (or runs headless), connects
// to a room server (by default one embedded in this process on loopback),
// and shows the menu; --create and --join run the room flow by themselves.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "app/args/ProgramArgs.h"
#include "app/bots/BotController.h"
#include "app/bots/BotWorld.h"
#include "app/bots/HeadlessMatch.h"
#include "app/bots/MatchReport.h"
#include "app/bots/LobbyBots.h"
#include "app/game/AutoMatch.h"
#include "app/game/ClientWorld.h"
#include "app/game/ControlPlaces.h"
#include "app/game/FirstFrames.h"
#include "match/GameManager.h"
#include "net/NetCatalogue.h"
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
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"
#include "platform/ui/PointerHandler.h"
#include "platform/ui/RectTransform.h"

namespace {

using namespace qm;

constexpr std::uint16_t kDefaultPort = 27960;  // quillmarch-server's default too
// A bot leaves its room once no call has reached it for this many 20 ms
// steps in its lobby (and at most after kTallyGraceMaxSteps): on a lossy
// link the others' last calls of the match may be resent for seconds.
constexpr int kTallyQuietSteps = 150;
constexpr int kTallyGraceMaxSteps = 1000;

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: quillmarch [options]\n"
      "\n"
      "Quillmarch: a 2D arena game for two to four players. Without options it opens\n"
      "a window with the menu and hosts rooms on a room server embedded in this\n"
      "process on 127.0.0.1:27960; a second instance on the machine plays on that one.\n"
      "\n"
      "options:\n"
      "  --server HOST:PORT  play on this room server instead of the embedded one\n"
      "  --server ws://HOST:PORT[/PATH]\n"
      "                      the same over WebSocket, as a browser does, at the server's\n"
      "                      web port (PATH defaults to /ws)\n"
      "  --name NAME         display name for this run (the stored one is kept)\n"
      "  --create            create a room at once and start when --players are in\n"
      "  --players N         with --create: members to wait for (1-4, default 1)\n"
      "  --join CODE         join the room with this code at once\n"
      "  --map NAME          with --create: the map (default: the first in content/Maps)\n"
      "  --mode score:K|time:S  with --create: first to K kills, or most kills after S seconds\n"
      "  --headless          no window and no sound\n"
      "  --screenshot FILE   save a PNG of the match --shot-after seconds after the set-up, then exit\n"
      "  --shot-after S      seconds of play before the screenshot (default 3)\n"
      "  --quit-after S      exit after S seconds (for scripts)\n"
      "  --width W --height H  window or picture size in pixels (default 1280x720)\n"
      "  --fullscreen        start full screen (F11 or Alt+Enter toggles it)\n"
      "  --unpaced           draw frames as fast as they come instead of at the display's\n"
      "                      refresh (for measuring)\n"
      "  --touch             on-screen touch controls instead of the keyboard axis\n"
      "  --seed S            seed the random source (default: from entropy)\n"
      "  --data-dir DIR      keep settings in DIR instead of the XDG config folder\n"
      "  --no-ads            never show adverts\n"
      "  --log-ui            log where each interface control settles on the window, in\n"
      "                      window points (for driving the game with synthetic input)\n"
      "  --bot               play as a bot (with --create or --join); prints a summary line\n"
      "                      at the match's end, then its remote-call tallies, and exits\n"
      "  --bots N            run a whole match of N bots (1-4) in this process, as fast as it\n"
      "                      goes, print its summary line and exit (needs --headless)\n"
      "  --difficulty D      bots play easy, normal or hard (default: normal; --bots mixes)\n"
      "  --timeout S         give up after S seconds (simulated with --bots, default 900)\n"
      "  --help              print this help and exit\n"
      "\n"
      "keys: Left/Right or A/D run, Up jumps (hold for higher), Space casts, Escape quits,\n"
      "F11 or Alt+Enter toggles full screen. In a match the top-right button leaves it.\n",
      out);
}

struct Options {
  std::string server, name, join, map, screenshot, dataDir;
  bool create = false, headless = false, fullscreen = false, touch = false, noAds = false, bot = false;
  bool logUi = false, unpaced = false;
  int bots = 0;
  std::string difficulty;
  float timeout = 900;
  int players = 1, mode = 0, modeValue = 5, width = 1280, height = 720;
  std::uint64_t seed = 0;
  float shotAfter = 3, quitAfter = 0;
};

// --create or --join and the match settings; the room code goes to
// standard output for scripts.
MatchRequest RequestOf(const Options& opt) {
  MatchRequest r;
  r.role = opt.create ? MatchRequest::Role::Host : MatchRequest::Role::Join;
  r.code = opt.join;
  r.players = opt.players;
  r.map = opt.map;
  r.mode = opt.mode;
  r.modeValue = opt.modeValue;
  r.onRoomCode = [](const std::string& code) {
    std::printf("room code: %s\n", code.c_str());
    std::fflush(stdout);
  };
  return r;
}

[[noreturn]] void Bad(const std::string& line) { args::Exit("quillmarch", line); }

long ParseInt(const std::string& flag, const char* v, long lo, long hi) {
  const std::optional<long> n = args::Number<long>(v, lo, hi);
  if (!n) Bad(flag + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
  return *n;
}

float ParseSeconds(const std::string& flag, const char* v) {
  const std::optional<float> f = args::Number<float>(v, 0, 86400);
  if (!f) Bad(flag + " needs a number of seconds");
  return *f;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Bad(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      PrintUsage(stdout);
      std::exit(0);
    } else if (a == "--server") {
      o.server = value();
    } else if (a == "--name") {
      o.name = value();
    } else if (a == "--create") {
      o.create = true;
    } else if (a == "--players") {
      o.players = static_cast<int>(ParseInt(a, value(), 1, 4));
    } else if (a == "--join") {
      o.join = value();
    } else if (a == "--map") {
      o.map = value();
    } else if (a == "--mode") {
      std::string m = value();
      auto colon = m.find(':');
      std::string kind = m.substr(0, colon);
      if (colon == std::string::npos || (kind != "score" && kind != "time")) Bad("--mode is score:K or time:S");
      o.mode = kind == "score" ? 0 : 1;
      o.modeValue = static_cast<int>(ParseInt(a, m.c_str() + colon + 1, 1, 3600));
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--screenshot") {
      o.screenshot = value();
    } else if (a == "--shot-after") {
      o.shotAfter = ParseSeconds(a, value());
    } else if (a == "--quit-after") {
      o.quitAfter = ParseSeconds(a, value());
    } else if (a == "--width") {
      o.width = static_cast<int>(ParseInt(a, value(), 160, 7680));
    } else if (a == "--height") {
      o.height = static_cast<int>(ParseInt(a, value(), 120, 4320));
    } else if (a == "--fullscreen") {
      o.fullscreen = true;
    } else if (a == "--unpaced") {
      o.unpaced = true;
    } else if (a == "--touch") {
      o.touch = true;
    } else if (a == "--seed") {
      o.seed = static_cast<std::uint64_t>(ParseInt(a, value(), 1, 2147483647));
    } else if (a == "--data-dir") {
      o.dataDir = value();
    } else if (a == "--no-ads") {
      o.noAds = true;
    } else if (a == "--log-ui") {
      o.logUi = true;
    } else if (a == "--bot") {
      o.bot = true;
    } else if (a == "--bots") {
      o.bots = static_cast<int>(ParseInt(a, value(), 1, 4));
    } else if (a == "--difficulty") {
      o.difficulty = value();
      if (!BotDifficulty::Named(o.difficulty)) Bad("--difficulty is easy, normal or hard");
    } else if (a == "--timeout") {
      o.timeout = ParseSeconds(a, value());
    } else {
      Bad("unknown option '" + a + "'");
    }
  }
  if (o.create && !o.join.empty()) Bad("--create and --join exclude each other");
  if (o.bots > 0 && (o.bot || o.create || !o.join.empty() || !o.server.empty()))
    Bad("--bots runs its own room and server; for bots on a server use --bot with --create or --join");
  if (o.bots > 0 && !o.headless) Bad("--bots needs --headless");
  if (o.bot && !o.create && o.join.empty()) Bad("--bot needs --create or --join CODE");
  return o;
}

// "calls: {"actor":2,"sentTo":{"1":[12,"9f0c...",["77a1...",...]]},"receivedFrom":{"1":[9,"3be0..."]},"dropped":0}":
// a bot's remote-call tallies per member (count and order digest), so a
// test can check that every call one bot sent another was applied there
// once and in order. A sent tally also lists the digests after its count-1,
// count-2, ... calls (at most CallTally::kHistory), for a receiver that left
// before the last ones reached it.
std::string CallsLine(const CallCounters& c, std::int32_t actor) {
  auto hex = [](std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(v));
    return std::string(buf);
  };
  auto tallies = [&](const std::map<std::int32_t, CallTally>& m, bool history) {
    std::string out = "{";
    for (const auto& [a, t] : m) {
      if (out.size() > 1) out += ",";
      out += "\"" + std::to_string(a) + "\":[" + std::to_string(t.count) + "," + hex(t.digest);
      if (history) {
        out += ",[";
        for (std::uint64_t n = t.count; n-- > 0;) {
          std::optional<std::uint64_t> d = t.DigestAt(n);
          if (!d) break;
          out += (n + 1 == t.count ? "" : ",") + hex(*d);
        }
        out += "]";
      }
      out += "]";
    }
    return out + "}";
  };
  return "calls: {\"actor\":" + std::to_string(actor) + ",\"sentTo\":" + tallies(c.sentTo, true) +
         ",\"receivedFrom\":" + tallies(c.receivedFrom, false) + ",\"dropped\":" + std::to_string(c.dropped) + "}";
}

// Steps the world in real time until no call has reached this client for
// kTallyQuietSteps steps, or it left the room, or kTallyGraceMaxSteps passed.
void AwaitQuietLobby(World& w, NetClient& net) {
  auto heard = [&net] {
    const CallCounters& calls = TalliesOf(net);
    std::uint64_t n = calls.dropped;
    for (const auto& [actor, t] : calls.receivedFrom) n += t.count;
    return n;
  };
  std::uint64_t last = heard();
  for (int i = 0, quiet = 0; net.InRoom() && quiet < kTallyQuietSteps && i < kTallyGraceMaxSteps; ++i) {
    w.Step(0.02f);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t now = heard();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

struct Traffic {
  double at = 0;  // seconds since launch
  TransportStats stats;
};

// "traffic: {"seconds":24.1,"datagramsUp":512,"bytesUp":30011,"datagramsDown":...,"bytesDown":...}":
// what a bot's link carried from its match's start to its summary, in
// datagrams and their bytes (ENet's headers included, IP and UDP not).
std::string TrafficLine(const Traffic& from, const Traffic& to) {
  const TransportStats &a = from.stats, &b = to.stats;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "traffic: {\"seconds\":%.2f,\"datagramsUp\":%llu,\"bytesUp\":%llu,\"datagramsDown\":%llu,"
                "\"bytesDown\":%llu}",
                to.at - from.at, static_cast<unsigned long long>(b.datagramsSent - a.datagramsSent),
                static_cast<unsigned long long>(b.datagramBytesSent - a.datagramBytesSent),
                static_cast<unsigned long long>(b.datagramsReceived - a.datagramsReceived),
                static_cast<unsigned long long>(b.datagramBytesReceived - a.datagramBytesReceived));
  return buf;
}

// --bots: the whole match in this process, in virtual time.
int RunBots(const Options& opt, std::shared_ptr<const GameContent> content) {
  HeadlessMatchOptions ho;
  ho.bots = opt.bots;
  ho.map = opt.map;
  ho.mode = opt.mode;
  ho.modeValue = opt.modeValue;
  ho.seed = opt.seed == 0 ? static_cast<std::uint64_t>(std::random_device{}() & 0x7fffffff) : opt.seed;
  ho.timeout = opt.timeout;
  if (!opt.difficulty.empty()) ho.difficulties = {*BotDifficulty::Named(opt.difficulty)};
  HeadlessMatch match(ho, std::move(content));
  bool finished = match.Run();
  if (!match.Fault().empty()) {
    std::fprintf(stderr, "quillmarch: %s\n", match.Fault().c_str());
    return 1;
  }
  std::printf("%s\n", match.Summary().ToJson().c_str());
  std::fflush(stdout);
  if (!finished) {
    std::fprintf(stderr, "quillmarch: the match did not finish within %.0f simulated seconds\n", opt.timeout);
    return 1;
  }
  if (!match.AllAgree()) std::fprintf(stderr, "quillmarch: warning: the bots' own counts of the match differ\n");
  return 0;
}

// F11, and Alt with Return, turn full screen on and off.
void ToggleFullscreenKeys(const Input& input, Renderer& window) {
  const bool alt = input.GetKey(KeyCode::LeftAlt) || input.GetKey(KeyCode::RightAlt);
  const bool enter = input.GetKeyDown(KeyCode::Return) || input.GetKeyDown(KeyCode::KeypadEnter);
  if (input.GetKeyDown(KeyCode::F11) || (alt && enter)) window.ToggleFullscreen();
}

// With --quit-after in a window: "frames: {"frames":N,"seconds":S,"medianWorkMs":W,"medianFrameMs":F,"pacedHz":R}":
// how long a frame's own work took and how far apart frames came, so a
// benchmark can tell what the pacing saves and that frames are not slower.
class FrameStats {
 public:
  explicit FrameStats(bool on) : on_(on) {}
  void BeginWork() {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (started_) intervals_.push_back(Ms(now - start_));
    start_ = now;
    started_ = true;
  }
  void EndWork() {
    if (on_) work_.push_back(Ms(std::chrono::steady_clock::now() - start_));
  }
  std::string Line(double seconds, double hz) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "frames: {\"frames\":%zu,\"seconds\":%.2f,\"medianWorkMs\":%.3f,\"medianFrameMs\":%.3f,\"pacedHz\":%.0f}",
                  work_.size(), seconds, Median(work_), Median(intervals_), hz);
    return buf;
  }

 private:
  static double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
  bool on_;
  std::chrono::steady_clock::time_point start_;
  bool started_ = false;
  std::vector<double> work_, intervals_;
};

}  // namespace

int main(int argc, char** argv) {
  FirstFrames firstFrames;
  Options opt = Parse(argc, argv);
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

  if (opt.bots > 0) return RunBots(opt, content);

  std::unique_ptr<EmbeddedServer> embedded;
  ClientConfig cc;
  if (!opt.server.empty()) {
    std::string host, path;
    std::uint16_t port = 0;
#ifndef __EMSCRIPTEN__
    if (opt.server.rfind("ws://", 0) == 0) {
      if (!ParseWebSocketUrl(opt.server, host, port, path)) Bad("--server needs ws://HOST:PORT[/PATH]");
      cc.game.connector = [host, port, path]() -> std::unique_ptr<Transport> {
        return WebSocketClientTransport::Connect(host, port, path);
      };
    } else
#endif
    {
      if (!args::ParseHostPort(opt.server, host, port)) Bad("--server needs HOST:PORT");
      cc.game.connector = [host, port]() -> std::unique_ptr<Transport> { return EnetTransport::Connect(host, port); };
    }
  } else {
    // The first instance on this machine hosts rooms on the usual port; a
    // second one finds it there, so two players on one machine meet.
    std::string error;
    embedded = EmbeddedServer::StartUdp(kDefaultPort, &error);
    if (embedded) {
      cc.game.connector = embedded->Connector();
    } else {
      std::fprintf(stderr, "quillmarch: port %u is in use; playing on the room server there\n", kDefaultPort);
      cc.game.connector = []() -> std::unique_ptr<Transport> { return EnetTransport::Connect("127.0.0.1", kDefaultPort); };
    }
  }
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
  // A bot keeps its name away from the player's stored settings.
  std::string botSettings;
  if (opt.bot && opt.dataDir.empty()) {
    botSettings = "/tmp/qm-bot-" + std::to_string(::getpid()) + ".json";
    cc.settingsPath = botSettings;
  }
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
  std::unique_ptr<World> world = MakeClientWorld(cc, content);
  if (!world) return 1;
  World& w = *world;

  MatchReport* report = nullptr;
  std::optional<Traffic> trafficFrom;  // a bot's link counters as its match began
  std::string joinRefused;
  if (opt.bot) {
    BotSpec botSpec;
    botSpec.name = opt.name.empty() ? "Bot " + std::to_string(::getpid() % 1000) : opt.name;
    if (!opt.difficulty.empty()) botSpec.difficulty = *BotDifficulty::Named(opt.difficulty);
    botSpec.seed = opt.seed == 0 ? static_cast<std::uint64_t>(::getpid()) : opt.seed;
    static_cast<MatchRequest&>(botSpec) = RequestOf(opt);
    if (Settings* s = w.GetService<Settings>()) s->SetString(settingkey::PlayerName, botSpec.name);
    report = AttachBot(w, botSpec).report;
    if (NetClient* net = w.GetService<NetClient>()) InstallCallTallies(*net);
    if (NetClient* net = w.GetService<NetClient>())
      net->onJoinFailed.Subscribe([&joinRefused](const NetFailure& f) {
        joinRefused = f.message.empty() ? "refused" : f.message;
      });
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
  bool matchRunning = false;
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
    // Process tests wait for this line instead of sleeping through the countdown.
    {
      World::Scope scope(w);
      const GameManager* gm = GameManager::inst;
      const bool running = gm && gm->gameState == GameState::Playing;
      if (running && !matchRunning) {
        std::printf("match started\n");
        std::fflush(stdout);
      }
      matchRunning = running;
    }
    elapsed += dt;
    if (input && input->QuitRequested()) break;
    if (opt.bot) {
      World::Scope scope(w);
      if (!joinRefused.empty()) {
        std::fprintf(stderr, "quillmarch: cannot join room '%s': %s\n", opt.join.c_str(), joinRefused.c_str());
        std::remove(botSettings.c_str());
        return 1;
      }
      if (!trafficFrom && report->Started())
        if (NetClient* net = w.GetService<NetClient>()) trafficFrom = Traffic{elapsed, net->Stats()};
      // A win already in hand is not late, even if the lobby is not yet back.
      bool late = elapsed >= opt.timeout && report->Summary().result != "won";
      if (!late && elapsed >= opt.timeout) report->Finish("won");
      if (late) report->Finish("timeout");
      if (report->Done()) {
        std::printf("%s\n", report->Summary().ToJson().c_str());
        std::fflush(stdout);
        NetClient* net = w.GetService<NetClient>();
        const Traffic trafficTo{elapsed, net ? net->Stats() : TransportStats{}};
        // Leave the room properly so the others see a clean departure.
        // The tallies are this room's: taken as the bot leaves it, after a
        // grace in the lobby, since on a slow link the others' last calls
        // of the match may still be on their way here.
        if (!late && net) AwaitQuietLobby(w, *net);
        const std::int32_t actor = net ? net->LocalActor() : 0;
        const CallCounters calls = net ? TalliesOf(*net) : CallCounters{};
        if (net && net->InRoom()) net->LeaveRoom();
        for (int i = 0; i < 20; ++i) {
          w.Step(0.02f);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (net) std::printf("%s\n", CallsLine(calls, actor).c_str());
        // A link made again during the match counts from zero: no figure then.
        if (net && trafficFrom && trafficTo.stats.datagramsSent >= trafficFrom->stats.datagramsSent &&
            trafficTo.stats.datagramsReceived >= trafficFrom->stats.datagramsReceived)
          std::printf("%s\n", TrafficLine(*trafficFrom, trafficTo).c_str());
        std::fflush(stdout);
        if (late) std::fprintf(stderr, "quillmarch: the match did not finish within %.0f seconds\n", opt.timeout);
        std::remove(botSettings.c_str());
        return late ? 1 : 0;
      }
    }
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
