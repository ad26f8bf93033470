// bench-smooth: how far a remote player's copy is drawn from where its
// owner had that character at the moment the copy plays back. A timed
// four-bot match in virtual time (the room server core over a MemoryNetwork)
// on a clean link and two bad ones; after every frame each copy's drawn
// place is compared with its owner's own place at the copy's playback time
// (the owner's track, interpolated between its frames). Prints the median
// and p99 of that distance in pixels of a 1280x720 window framing the map.
// Moments within 0.15 s of a jump of the owner's track (respawn, teleport)
// are left out: a copy is meant to take those at once, not to glide.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/bots/HeadlessMatch.h"
#include "app/game/GameContent.h"
#include "net/NetCatalogue.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/multiplayer/RoomServerCore.h"
#include "platform/multiplayer/StateSync.h"
#include "platform/resources/Resources.h"
#include "presentation/CameraFit.h"

namespace {

using namespace qm;

constexpr double kWrap = 65.536;  // the wire's sender clock wraps here
constexpr float kJump = 1.0f;     // units between two frames of a track: a teleport
constexpr double kNearJump = 0.15;

struct Profile {
  const char* name;
  MemoryNetworkOptions link;
  double p99Today;  // px, the old float states relayed at once, over the same seeds (docs/PERFORMANCE.md)
};

struct Track {
  std::vector<double> t;
  std::vector<Vec3> p;
  std::vector<double> jumps;  // owner times of teleports
};

// The owner's place at owner time `t`; none outside the track or near a jump.
bool PlaceAt(const Track& tr, double t, Vec3& out) {
  if (tr.t.size() < 2 || t < tr.t.front() || t > tr.t.back()) return false;
  for (double j : tr.jumps)
    if (std::fabs(j - t) < kNearJump) return false;
  const auto it = std::upper_bound(tr.t.begin(), tr.t.end(), t);
  const auto i = static_cast<std::size_t>(it - tr.t.begin());
  if (i == 0 || i >= tr.t.size()) return false;
  const double k = (t - tr.t[i - 1]) / (tr.t[i] - tr.t[i - 1]);
  out = tr.p[i - 1] + (tr.p[i] - tr.p[i - 1]) * static_cast<float>(k);
  return true;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::clamp(q * static_cast<double>(v.size() - 1), 0.0,
                                                      static_cast<double>(v.size() - 1)));
  return v[i];
}

struct Result {
  double median = 0, p99 = 0, movingMedian = 0, movingP99 = 0;
  std::size_t samples = 0, skipped = 0, moving = 0;
  double matchSeconds = 0, pixelsPerUnit = 0;
};

// Bots react to where they see each other, so one match on one link is one
// story: the figures pool several seeds, 7 and up; 8 of them still spread
// the worst link's p99 by half a pixel.
constexpr std::uint64_t kFirstSeed = 7;
constexpr int kDefaultSeeds = 24;

struct Pool {
  std::vector<double> errors, moving;
  std::size_t skipped = 0;
  double matchSeconds = 0, pixelsPerUnit = 0;
};

void Play(const Profile& profile, std::uint64_t seed, const std::shared_ptr<const GameContent>& content, Pool& pool) {
  HeadlessMatchOptions opts;
  opts.bots = 4;
  opts.map = "Arena";
  opts.mode = 1;
  opts.modeValue = 60;
  opts.seed = seed;
  opts.timeout = 400;
  opts.network = profile.link;
  opts.relayTick = kGameRelayTick;
  HeadlessMatch match(opts, content);
  Pool& r = pool;
  std::vector<double>& errors = pool.errors;
  std::vector<double>& moving = pool.moving;
  double seconds = 0;
  std::map<std::int32_t, Track> tracks;  // by view id
  while (!match.Done() && !match.TimedOut()) {
    match.Step();
    if (match.MatchSeconds() <= 1) continue;
    seconds = match.MatchSeconds();  // spawning settles first
    for (std::size_t j = 0; j < match.BotCount(); ++j) {
      World& w = match.BotWorldAt(j);
      for (GameObject* o : w.FindAllWithTag(tags::Player)) {
        auto* view = o->GetComponent<NetworkView>();
        if (!view || !view->IsMine()) continue;
        Track& tr = tracks[view->ViewId()];
        const Vec3 p = o->transform.position();
        if (!tr.p.empty() && (p - tr.p.back()).Magnitude() > kJump) tr.jumps.push_back(w.TimeExact());
        tr.t.push_back(w.TimeExact());
        tr.p.push_back(p);
      }
      if (r.pixelsPerUnit == 0)
        if (auto* fit = w.FindComponent<CameraFit>(); fit && fit->HasArea())
          r.pixelsPerUnit = 720.0 / (2.0 * fit->FrameFor(1280, 720).halfHeight);
    }
    for (std::size_t i = 0; i < match.BotCount(); ++i) {
      World& w = match.BotWorldAt(i);
      for (GameObject* o : w.FindAllWithTag(tags::Player)) {
        auto* view = o->GetComponent<NetworkView>();
        auto* sync = o->GetComponent<StateSync>();
        if (!view || !sync || view->IsMine()) continue;
        const std::optional<double> played = sync->PlaybackTime();
        auto tr = tracks.find(view->ViewId());
        if (!played || tr == tracks.end() || tr->second.t.empty()) continue;
        // The owner time that the wire's wrapped time stands for: the latest
        // one not after the owner's present.
        const double ownerNow = tr->second.t.back();
        double t = *played + kWrap * std::floor((ownerNow - *played) / kWrap);
        if (t > ownerNow + 0.5) t -= kWrap;
        Vec3 truth;
        if (!PlaceAt(tr->second, t, truth)) {
          r.skipped++;
          continue;
        }
        const double e = (o->transform.position() - truth).Magnitude();
        errors.push_back(e);
        Vec3 before;
        if (PlaceAt(tr->second, t - 0.05, before) && (truth - before).Magnitude() > 0.01f) moving.push_back(e);
      }
    }
  }
  r.matchSeconds += seconds;
}

Result Run(const Profile& profile, int seeds, const std::shared_ptr<const GameContent>& content) {
  Pool pool;
  for (int i = 0; i < seeds; ++i) Play(profile, kFirstSeed + static_cast<std::uint64_t>(i), content, pool);
  Result r;
  const std::vector<double>& errors = pool.errors;
  const std::vector<double>& moving = pool.moving;
  r.skipped = pool.skipped;
  r.matchSeconds = pool.matchSeconds;
  r.pixelsPerUnit = pool.pixelsPerUnit;
  r.samples = errors.size();
  const double ppu = r.pixelsPerUnit > 0 ? r.pixelsPerUnit : 1;
  r.median = Percentile(errors, 0.5) * ppu;
  r.p99 = Percentile(errors, 0.99) * ppu;
  r.movingMedian = Percentile(moving, 0.5) * ppu;
  r.movingP99 = Percentile(moving, 0.99) * ppu;
  r.moving = moving.size();
  return r;
}

}  // namespace

constexpr const char* kUsage =
    "usage: bench-smooth [--seeds N]\n  plays timed four-bot matches in virtual time on a clean and two bad links and\n"
    "  prints how far remote copies are drawn from their owners' places (median, p99, px)\n"
    "  --seeds N  matches pooled per link, seeds 7 and up (1-256, default 24)\n";

int main(int argc, char** argv) {
  int seeds = kDefaultSeeds;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--seeds") {
      if (i + 1 >= argc) {
        std::fputs("bench-smooth: --seeds needs a count\n", stderr);
        return 2;
      }
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (end && *end == '\0' && n >= 1 && n <= 256) {
        seeds = static_cast<int>(n);
        continue;
      }
      std::fprintf(stderr, "bench-smooth: --seeds takes a count from 1 to 256, not '%s'\n", argv[i]);
      return 2;
    }
    std::fprintf(stderr, "bench-smooth: unknown argument '%s' (see --help)\n", a.c_str());
    return 2;
  }
  auto content = std::make_shared<GameContent>();
  Log log("content");
  if (!LoadGameContent(Resources(), log, *content)) return 1;
  const Profile profiles[] = {
      {"clean", {.linkTimeout = 10}, 3.56},
      {"loss5_50ms", {.delay = 0.05, .loss = 0.05, .seed = 3, .linkTimeout = 10}, 5.00},
      {"loss10_100ms_jitter20", {.delay = 0.08, .jitter = 0.04, .loss = 0.10, .seed = 4, .linkTimeout = 10}, 7.10},
  };
  for (const Profile& p : profiles) {
    const Result r = Run(p, seeds, content);
    std::printf("remote copies on %s: median %.2f px, p99 %.2f px over %zu copy-frames (%zu near a teleport or "
                "outside the track); while the owner moves: median %.2f px, p99 %.2f px over %zu; %.0f s of matches "
                "(%d seeds), %.1f px per unit at 1280x720\n",
                p.name, r.median, r.p99, r.samples, r.skipped, r.movingMedian, r.movingP99, r.moving, r.matchSeconds,
                seeds, r.pixelsPerUnit);
    std::printf("BENCH name=smooth_moving_median_px_%s value=%.2f unit=px baseline=- goal=-\n", p.name, r.movingMedian);
    std::printf("BENCH name=smooth_median_px_%s value=%.2f unit=px baseline=- goal=-\n", p.name, r.median);
    if (p.p99Today > 0)
      std::printf("BENCH name=smooth_p99_px_%s value=%.2f unit=px baseline=- goal=<=%.2f\n", p.name, r.p99,
                  p.p99Today);
    else
      std::printf("BENCH name=smooth_p99_px_%s value=%.2f unit=px baseline=- goal=-\n", p.name, r.p99);
  }
  return 0;
}
