#include "app/BotProcess.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "app/bots/BotDifficulty.h"
#include "app/bots/BotWorld.h"
#include "app/bots/HeadlessMatch.h"
#include "app/bots/MatchReport.h"
#include "net/NetCatalogue.h"
#include "platform/multiplayer/CallObserver.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/settings/Settings.h"

namespace qm {

namespace {

// A bot leaves its room once no call has reached it for this many 20 ms
// steps in its lobby (and at most after kTallyGraceMaxSteps): on a lossy
// link the others' last calls of the match may be resent for seconds.
constexpr int kTallyQuietSteps = 150;
constexpr int kTallyGraceMaxSteps = 1000;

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

// "traffic: {"seconds":24.1,"datagramsUp":512,"bytesUp":30011,"datagramsDown":...,"bytesDown":...}":
// what a bot's link carried from its match's start to its summary, in
// datagrams and their bytes (ENet's headers included, IP and UDP not).
std::string TrafficLine(double seconds, const TransportStats& a, const TransportStats& b) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "traffic: {\"seconds\":%.2f,\"datagramsUp\":%llu,\"bytesUp\":%llu,\"datagramsDown\":%llu,"
                "\"bytesDown\":%llu}",
                seconds, static_cast<unsigned long long>(b.datagramsSent - a.datagramsSent),
                static_cast<unsigned long long>(b.datagramBytesSent - a.datagramBytesSent),
                static_cast<unsigned long long>(b.datagramsReceived - a.datagramsReceived),
                static_cast<unsigned long long>(b.datagramBytesReceived - a.datagramBytesReceived));
  return buf;
}

}  // namespace

std::string BotProcess::SettingsFile(const ClientOptions& opt) {
  return opt.dataDir.empty() ? "/tmp/qm-bot-" + std::to_string(::getpid()) + ".json" : std::string();
}

BotProcess::BotProcess(World& w, const ClientOptions& opt, std::string settingsFile)
    : w_(w), opt_(opt), settingsFile_(std::move(settingsFile)) {
  BotSetup setup;
  setup.name = opt.name.empty() ? "Bot " + std::to_string(::getpid() % 1000) : opt.name;
  if (!opt.difficulty.empty()) setup.difficulty = *BotDifficulty::Named(opt.difficulty);
  setup.seed = opt.seed == 0 ? static_cast<std::uint64_t>(::getpid()) : opt.seed;
  static_cast<MatchRequest&>(setup) = RequestOf(opt);
  if (Settings* s = w.GetService<Settings>()) s->SetString(settingkey::PlayerName, setup.name);
  report_ = AttachBot(w, setup).report;
  if (NetClient* net = w.GetService<NetClient>()) InstallCallTallies(*net);
  if (NetClient* net = w.GetService<NetClient>())
    net->onJoinFailed.Subscribe([this](const NetFailure& f) { joinRefused_ = f.message.empty() ? "refused" : f.message; });
}

std::optional<int> BotProcess::AfterFrame(double elapsed) {
  World::Scope scope(w_);
  if (!joinRefused_.empty()) {
    std::fprintf(stderr, "quillmarch: cannot join room '%s': %s\n", opt_.join.c_str(), joinRefused_.c_str());
    std::remove(settingsFile_.c_str());
    return 1;
  }
  if (!trafficFrom_ && report_->Started())
    if (NetClient* net = w_.GetService<NetClient>()) trafficFrom_ = Traffic{elapsed, net->Stats()};
  // A win already in hand is not late, even if the lobby is not yet back.
  bool late = elapsed >= opt_.timeout && report_->Summary().result != "won";
  if (!late && elapsed >= opt_.timeout) report_->Finish("won");
  if (late) report_->Finish("timeout");
  if (!report_->Done()) return std::nullopt;
  return Finish(elapsed, late);
}

int BotProcess::Finish(double elapsed, bool late) {
  std::printf("%s\n", report_->Summary().ToJson().c_str());
  std::fflush(stdout);
  NetClient* net = w_.GetService<NetClient>();
  const Traffic trafficTo{elapsed, net ? net->Stats() : TransportStats{}};
  // Leave the room properly so the others see a clean departure.
  // The tallies are this room's: taken as the bot leaves it, after a
  // grace in the lobby, since on a slow link the others' last calls
  // of the match may still be on their way here.
  if (!late && net) AwaitQuietLobby(w_, *net);
  const std::int32_t actor = net ? net->LocalActor() : 0;
  const CallCounters calls = net ? TalliesOf(*net) : CallCounters{};
  if (net && net->InRoom()) net->LeaveRoom();
  for (int i = 0; i < 20; ++i) {
    w_.Step(0.02f);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (net) std::printf("%s\n", CallsLine(calls, actor).c_str());
  // A link made again during the match counts from zero: no figure then.
  if (net && trafficFrom_ && trafficTo.stats.datagramsSent >= trafficFrom_->stats.datagramsSent &&
      trafficTo.stats.datagramsReceived >= trafficFrom_->stats.datagramsReceived)
    std::printf("%s\n", TrafficLine(trafficTo.at - trafficFrom_->at, trafficFrom_->stats, trafficTo.stats).c_str());
  std::fflush(stdout);
  if (late) std::fprintf(stderr, "quillmarch: the match did not finish within %.0f seconds\n", opt_.timeout);
  std::remove(settingsFile_.c_str());
  return late ? 1 : 0;
}

// --bots: the whole match in this process, in virtual time.
int RunHeadlessBots(const ClientOptions& opt, std::shared_ptr<const GameContent> content) {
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

}  // namespace qm
