// The advertising SDK as the game needs it: initialise once, then create
// interstitial handles for an advert unit. A world service and a System:
// install it with AdProvider::Install so it is found under this type; its
// BeginFrame hands everything its threads reported to the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ads/AdMailbox.h"
#include "platform/ads/InterstitialAd.h"
#include "platform/engine/World.h"

namespace qm {

class AdProvider : public System {
 public:
  AdProvider() : mailbox_(std::make_shared<AdMailbox>()) {}
  ~AdProvider() override = default;

  template <class T>
  static T& Install(World& world, std::unique_ptr<T> provider) {
    T& ref = *provider;
    world.AddService<AdProvider>(std::move(provider));
    return ref;
  }
  // The current world's provider, or none.
  static AdProvider* Get();

  // Before the frame's game callbacks, just after input (-100), so a
  // display sees this frame's pointer events.
  int Order() const override { return -90; }
  void BeginFrame(World&) override { mailbox_->Drain(); }

  // `onComplete` runs on the main thread once the SDK is ready.
  virtual void Initialize(const std::string& appId, std::function<void()> onComplete) = 0;
  virtual std::shared_ptr<InterstitialAd> CreateInterstitial(const std::string& adUnitId) = 0;

  const std::shared_ptr<AdMailbox>& Mailbox() const { return mailbox_; }

 private:
  std::shared_ptr<AdMailbox> mailbox_;
};

}  // namespace qm
