/*
 * Serves advert cards from the content folder. A handle's load arrives at StartLoad, which runs
 * RunLoad on a worker thread or, in the browser build, leaves it for a later BeginFrame. RunLoad
 * picks the next card and posts the outcome to the mailbox, which the base BeginFrame drains on
 * the main thread. ShowCard passes a card to the display and turns its callbacks into posted
 * events. Handles are held weakly, and mu_ guards only the stopping flag.
 */
#include "platform/ads/HouseAdProvider.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/ads/HouseInterstitial.h"
#include "platform/resources/Resources.h"

namespace qm {

HouseAdProvider::HouseAdProvider(HouseAdConfig config, std::unique_ptr<AdDisplay> display)
    : config_(std::move(config)), display_(std::move(display)) {
  // Settled here before a worker can exist, and not changed afterwards, so workers read config_
  // without a lock.
  if (config_.contentRoot.empty()) config_.contentRoot = Resources::DefaultRoot();
}

HouseAdProvider::~HouseAdProvider() {
  {
    // Setting the flag under the lock keeps a worker from missing the wake-up between its test and
    // its wait. Workers still in their delay then quit early, while one already reading a card
    // finishes before the join returns.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.thread.join();
  // Handles may outlive the provider, so each surviving one has its raw pointer back here cleared.
  for (auto& weak : ads_)
    if (auto ad = weak.lock()) ad->Detach();
}

void HouseAdProvider::BeginFrame(World& world) {
#ifdef __EMSCRIPTEN__
  const auto now = std::chrono::steady_clock::now();
  std::vector<PendingLoad> due;
  std::erase_if(pending_, [&](PendingLoad& p) {
    if (p.due > now) return false;
    due.push_back(std::move(p));
    return true;
  });
  // Due loads run before the drain below, so their results are delivered in this same frame.
  for (PendingLoad& p : due) RunLoad(p.ad, p.poster);
#endif
  // Draining first means a card shown by an event handler already meets the scene check and is
  // polled in this frame.
  AdProvider::BeginFrame(world);
  if (!display_) return;
  // An advert belongs to the scene it opened over: a match never starts
  // under one.
  if (world.SceneLoadPending() || world.ActiveScene() != scene_) {
    scene_ = world.ActiveScene();
    if (display_->Showing()) display_->Dismiss();
  }
  // A close reported by Poll or Dismiss is posted after this frame's drain, so the game hears of
  // it in the next one.
  display_->Poll(world);
}

void HouseAdProvider::Initialize(const std::string& /*appId*/, std::function<void()> onComplete) {
  // Posted rather than called, so the completion does not run inside Initialize.
  if (onComplete) Mailbox()->Post(std::move(onComplete));
}

std::shared_ptr<InterstitialAd> HouseAdProvider::CreateInterstitial(const std::string& adUnitId) {
  auto ad = std::make_shared<HouseInterstitial>(adUnitId, Mailbox(), this);
  std::erase_if(ads_, [](const auto& w) { return w.expired(); });
  ads_.push_back(ad);
  return ad;
}

std::vector<std::string> HouseAdProvider::CardNames() const {
  std::vector<std::string> names;
  // With an error code, a folder that cannot be opened gives an empty list, which RunLoad reports
  // as a failed load.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(config_.contentRoot + "/Adverts", ec))
    if (entry.is_regular_file() && entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  // Directory order is unspecified; sorting keeps the turns in RunLoad stable from load to load.
  std::sort(names.begin(), names.end());
  return names;
}

void HouseAdProvider::StartLoad(std::weak_ptr<HouseInterstitial> ad, InterstitialAd::Poster poster) {
#ifdef __EMSCRIPTEN__
  const auto delay = std::chrono::duration<float>(std::max(0.0f, config_.loadDelaySeconds));
  pending_.push_back({std::move(ad), std::move(poster),
                      std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay)});
#else
  // Finished workers are joined here, so a long session does not keep them.
  std::erase_if(workers_, [](Worker& w) {
    // Only workers that have set their flag are joined, so the main thread does not wait out a
    // running load.
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, done, ad = std::move(ad), poster = std::move(poster)] {
    RunLoad(ad, poster);
    // Set last, once RunLoad has returned, so a join that follows has almost nothing to wait for.
    done->store(true);
  });
  workers_.push_back({std::move(thread), std::move(done)});
#endif
}

// Worker thread: touches only the config, the mailbox and its own locals;
// the handle is reached on the main thread, through the mailbox.
void HouseAdProvider::RunLoad(std::weak_ptr<HouseInterstitial> ad, InterstitialAd::Poster poster) {
#ifndef __EMSCRIPTEN__
  {
    std::unique_lock lock(mu_);
    const auto delay = std::chrono::duration<float>(std::max(0.0f, config_.loadDelaySeconds));
    // True here means the provider is stopping, and the load ends without an event; a timeout
    // gives false and the load goes on.
    if (wake_.wait_for(lock, delay, [this] { return stopping_; })) return;
  }
#endif
  const std::vector<std::string> names = CardNames();
  if (names.empty()) {
    poster.Post(AdEventKind::FailedToLoad, "no advert card in " + config_.contentRoot + "/Adverts");
    return;
  }
  // The counter wraps over the list: with three cards, four loads take indexes 0, 1, 2 and 0. A
  // card that fails to load still uses its turn.
  const std::string& name = names[nextCard_.fetch_add(1) % names.size()];
  std::string error;
  std::optional<AdCard> card = AdCard::Load(config_.contentRoot, name, &error);
  if (!card) {
    poster.Post(AdEventKind::FailedToLoad, error);
    return;
  }
  // The mailbox keeps order: the card is in place before the loaded event.
  Mailbox()->Post([ad, card = std::move(*card)]() mutable {
    if (auto handle = ad.lock()) handle->SetCard(std::move(card));
  });
  poster.Post(AdEventKind::Loaded);
}

void HouseAdProvider::ShowCard(const AdCard& card, InterstitialAd::Poster poster) {
  // Posted before the display can report anything, so Opening is queued ahead of Closed.
  poster.Post(AdEventKind::Opening);
  if (!display_) {
    poster.Post(AdEventKind::Closed);
    return;
  }
  display_->Show(card, {[poster] { poster.Post(AdEventKind::Closed); },
                        [poster] { poster.Post(AdEventKind::LeavingApplication); }});
}

}  // namespace qm
