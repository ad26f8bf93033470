/*
 * Carries a handle's events through the mailbox and keeps its loaded flag in step with them.
 * Deliver runs during the drain and is where the flag becomes true.
 */
#include "platform/ads/InterstitialAd.h"

namespace qm {

void InterstitialAd::Poster::Post(AdEventKind kind, std::string message) const {
  if (!mailbox_) return;
  mailbox_->Post([target = target_, kind, message = std::move(message)] {
    if (auto ad = target.lock()) ad->Deliver(kind, message);
  });
}

InterstitialAd::InterstitialAd(std::string adUnitId, std::shared_ptr<AdMailbox> mailbox)
    : adUnitId_(std::move(adUnitId)), mailbox_(std::move(mailbox)) {}

void InterstitialAd::LoadAd(const AdRequest& request) {
  // Cleared at once, so the earlier advert cannot be shown while the new one loads.
  loaded_ = false;
  DoLoad(request);
}

void InterstitialAd::Show() {
  if (!loaded_) return;
  // Cleared before DoShow, so a repeated Show does nothing until another load succeeds.
  loaded_ = false;
  DoShow();
}

void InterstitialAd::Deliver(AdEventKind kind, const std::string& message) {
  switch (kind) {
    case AdEventKind::Loaded:
      // Set before the event, so a handler can call Show straight away.
      loaded_ = true;
      onAdLoaded.Invoke();
      break;
    case AdEventKind::FailedToLoad:
      loaded_ = false;
      onAdFailedToLoad.Invoke(message);
      break;
    case AdEventKind::Opening:
      onAdOpening.Invoke();
      break;
    case AdEventKind::Closed:
      onAdClosed.Invoke();
      break;
    case AdEventKind::LeavingApplication:
      onAdLeavingApplication.Invoke();
      break;
  }
}

}  // namespace qm
