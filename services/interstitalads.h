// Shows one interstitial advert shortly after its scene starts: the first
// advert that loads is shown unless today's count of shown adverts
// ("todayClick") is past the limit; after an advert closes the next one is
// loaded but not shown on its own. Every advert event is logged.
//
// The count is kept per local day: "todayClickDay" holds the day it counts
// (yyyymmdd) and a new day starts it at 0. It sits in the "Menu" scene; no
// advert shows while "Game" is loaded or loading, nor when the world's
// AdvertPolicy turns adverts off (headless, bots, --no-ads).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ads/InterstitialAd.h"
#include "platform/engine/Component.h"

namespace qm {

class Settings;

class interstitalads : public Component {
 public:
  // The advert currently requested or loaded; replaced by every request.
  std::shared_ptr<InterstitialAd> interstitial;
  // True once the first loaded advert has been handled.
  bool adsdis = false;

  static constexpr std::int32_t kDailyLimit = 3;
  static constexpr const char* kCountKey = "todayClick";
  static constexpr const char* kDayKey = "todayClickDay";
  // Build settings.
  static const char* AdUnitId();
  static const char* AppId();

  void Start() override;

  void RequestInterstitial();
  void showInterstitalAds();

  void HandleOnAdLoaded();
  void HandleOnAdFailedToLoad(const std::string& message);
  void HandleOnAdOpened();
  void HandleOnAdClosed();
  void HandleOnAdLeavingApplication();

 private:
  bool AdvertsAllowed();
  // Today's count, after starting a new day's count when the day changed.
  std::int32_t TodayCount(Settings& settings);
};

}  // namespace qm
