// The desktop's advertising provider: house adverts for the game itself
// (a gameplay tip, another game mode) from content/Adverts/*.json, taken in
// turn. A load reads and decodes its card on a worker thread after a short
// delay, as a network SDK would; the card is shown by an AdDisplay, which
// reports closing and a followed link (leaving the application).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ads/AdDisplay.h"
#include "platform/ads/AdProvider.h"

namespace qm {

class HouseInterstitial;

struct HouseAdConfig {
  std::string contentRoot;  // empty: the content store's default root
  float loadDelaySeconds = 0.8f;
};

class HouseAdProvider : public AdProvider {
 public:
  // No display: a shown card opens and closes at once (nothing to draw on).
  explicit HouseAdProvider(HouseAdConfig config = {}, std::unique_ptr<AdDisplay> display = nullptr);
  ~HouseAdProvider() override;

  void BeginFrame(World& world) override;
  void Initialize(const std::string& appId, std::function<void()> onComplete) override;
  std::shared_ptr<InterstitialAd> CreateInterstitial(const std::string& adUnitId) override;

  AdDisplay* Display() const { return display_.get(); }
  // Card names (file names without ".json"), sorted.
  std::vector<std::string> CardNames() const;

 private:
  friend class HouseInterstitial;
  void StartLoad(std::weak_ptr<HouseInterstitial> ad, InterstitialAd::Poster poster);
  void ShowCard(const AdCard& card, InterstitialAd::Poster poster);
  void RunLoad(std::weak_ptr<HouseInterstitial> ad, InterstitialAd::Poster poster);

  std::string scene_;  // the scene of the last frame
  HouseAdConfig config_;
  std::unique_ptr<AdDisplay> display_;
  std::atomic<std::size_t> nextCard_{0};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
#ifdef __EMSCRIPTEN__
  // The browser build has no threads: a load waits here and runs on the
  // main thread, in the first frame after its delay.
  struct PendingLoad {
    std::weak_ptr<HouseInterstitial> ad;
    InterstitialAd::Poster poster;
    std::chrono::steady_clock::time_point due;
  };
  std::vector<PendingLoad> pending_;
#endif
  std::vector<std::weak_ptr<HouseInterstitial>> ads_;
};

}  // namespace qm
