// The handle a ScriptedAdProvider gives out; it forwards to its provider
// while that exists.
#pragma once

#include "platform/ads/InterstitialAd.h"

namespace qm {

class ScriptedAdProvider;

class ScriptedInterstitial : public InterstitialAd {
 public:
  ScriptedInterstitial(std::string adUnitId, std::shared_ptr<AdMailbox> mailbox, ScriptedAdProvider* provider)
      : InterstitialAd(std::move(adUnitId), std::move(mailbox)), provider_(provider) {}
  void Detach() { provider_ = nullptr; }

 protected:
  void DoLoad(const AdRequest& request) override;
  void DoShow() override;

 private:
  ScriptedAdProvider* provider_;
};

}  // namespace qm
