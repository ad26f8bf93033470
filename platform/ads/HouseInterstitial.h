// The handle a HouseAdProvider gives out: it holds the card that loaded.
#pragma once

#include <optional>

#include "platform/ads/AdCard.h"
#include "platform/ads/InterstitialAd.h"

namespace qm {

class HouseAdProvider;

class HouseInterstitial : public InterstitialAd {
 public:
  HouseInterstitial(std::string adUnitId, std::shared_ptr<AdMailbox> mailbox, HouseAdProvider* provider)
      : InterstitialAd(std::move(adUnitId), std::move(mailbox)), provider_(provider) {}
  void Detach() { provider_ = nullptr; }

  // Main thread only; set just before the loaded event is raised.
  const std::optional<AdCard>& Card() const { return card_; }
  void SetCard(AdCard card) { card_ = std::move(card); }

 protected:
  void DoLoad(const AdRequest& request) override;
  void DoShow() override;

 private:
  HouseAdProvider* provider_;
  std::optional<AdCard> card_;
};

}  // namespace qm
