#include "services/interstitalads.h"

#include <memory>
#include <string>

#include "platform/ads/AdProvider.h"
#include "platform/engine/World.h"
#include "platform/settings/Settings.h"
#include "services/AdvertPolicy.h"

namespace qm {

const char* interstitalads::AdUnitId() { return QM_ADS_UNIT_ID; }
const char* interstitalads::AppId() { return QM_ADS_APP_ID; }

namespace {

// Present once a world has said why it shows no adverts. Every load of the
// menu makes a new component, and the reason holds for the whole run, so
// it is said once; a world without a provider (headless, tests) is normal.
struct NoAdvertsNoted {};

void NoteNoAdverts(World& w, const std::string& why) {
  if (w.GetService<NoAdvertsNoted>()) return;
  w.AddService(std::make_unique<NoAdvertsNoted>());
  w.GetLog().Info(why);
}

}  // namespace

void interstitalads::Start() {
  const AdvertPolicy& policy = AdvertPolicy::Of(world());
  if (!policy.enabled) {
    NoteNoAdverts(world(), "Adverts are off: " + policy.reason);
    return;
  }
  AdProvider* provider = world().GetService<AdProvider>();
  if (!provider) {
    NoteNoAdverts(world(), "interstitalads: this world has no advertising provider; no advert is shown");
    return;
  }
  adsdis = false;
  provider->Initialize(AppId(), [] {});
  RequestInterstitial();
}

void interstitalads::RequestInterstitial() {
  AdProvider* provider = world().GetService<AdProvider>();
  if (!provider) return;
  interstitial = provider->CreateInterstitial(AdUnitId());
  // The handle may outlive this component inside the provider; its events
  // then find no one.
  Ref<interstitalads> self(this);
  interstitial->onAdLoaded.Subscribe([self] {
    if (self) self->HandleOnAdLoaded();
  });
  interstitial->onAdFailedToLoad.Subscribe([self](const std::string& message) {
    if (self) self->HandleOnAdFailedToLoad(message);
  });
  interstitial->onAdOpening.Subscribe([self] {
    if (self) self->HandleOnAdOpened();
  });
  interstitial->onAdClosed.Subscribe([self] {
    if (self) self->HandleOnAdClosed();
  });
  interstitial->onAdLeavingApplication.Subscribe([self] {
    if (self) self->HandleOnAdLeavingApplication();
  });
  interstitial->LoadAd(AdRequest::Default());
}

void interstitalads::showInterstitalAds() {
  if (!interstitial || !interstitial->IsLoaded()) return;
  if (!AdvertsAllowed()) return;
  Settings* settings = world().GetService<Settings>();
  const std::int32_t count = settings ? TodayCount(*settings) : 0;
  if (count > kDailyLimit) return;
  interstitial->Show();
  if (settings) settings->SetInt(kCountKey, count + 1);
}

void interstitalads::HandleOnAdLoaded() {
  world().GetLog().Info("HandleAdLoaded event received");
  if (adsdis) return;
  showInterstitalAds();
  adsdis = true;
}

void interstitalads::HandleOnAdFailedToLoad(const std::string& message) {
  world().GetLog().Info("HandleFailedToReceiveAd event received with message: " + message);
}

void interstitalads::HandleOnAdOpened() { world().GetLog().Info("HandleAdOpened event received"); }

void interstitalads::HandleOnAdClosed() {
  world().GetLog().Info("HandleAdClosed event received");
  RequestInterstitial();
}

void interstitalads::HandleOnAdLeavingApplication() {
  world().GetLog().Info("HandleAdLeavingApplication event received");
}

bool interstitalads::AdvertsAllowed() {
  if (!AdvertPolicy::Of(world()).enabled) return false;
  // Never over a match, nor while one is being loaded.
  if (world().ActiveScene() == "Game" || world().SceneLoadPending()) return false;
  return true;
}

std::int32_t interstitalads::TodayCount(Settings& settings) {
  const std::int32_t today = AdvertPolicy::Of(world()).Today();
  // A count stored before days were kept is taken as today's.
  if (!settings.HasKey(kDayKey)) {
    settings.SetInt(kDayKey, today);
  } else if (settings.GetInt(kDayKey) != today) {
    settings.SetInt(kCountKey, 0);
    settings.SetInt(kDayKey, today);
  }
  return settings.GetInt(kCountKey, 0);
}

}  // namespace qm
