// One full-screen advert of an advert unit, as the game sees it: load it,
// ask whether it is loaded, show it, and listen to its five events.
//
// Providers report from any thread through a Poster; the events themselves
// are raised on the main thread when the provider drains its mailbox, and
// only while this handle still exists (a replaced handle hears nothing).
#pragma once

#include <memory>
#include <string>

#include "platform/ads/AdMailbox.h"
#include "platform/ads/AdRequest.h"
#include "platform/engine/Event.h"

namespace qm {

enum class AdEventKind { Loaded, FailedToLoad, Opening, Closed, LeavingApplication };

class InterstitialAd : public std::enable_shared_from_this<InterstitialAd> {
 public:
  // Copyable and thread-safe; holds the handle weakly.
  class Poster {
   public:
    Poster() = default;
    Poster(std::weak_ptr<InterstitialAd> target, std::shared_ptr<AdMailbox> mailbox)
        : target_(std::move(target)), mailbox_(std::move(mailbox)) {}
    void Post(AdEventKind kind, std::string message = {}) const;

   private:
    std::weak_ptr<InterstitialAd> target_;
    std::shared_ptr<AdMailbox> mailbox_;
  };

  InterstitialAd(std::string adUnitId, std::shared_ptr<AdMailbox> mailbox);
  virtual ~InterstitialAd() = default;
  InterstitialAd(const InterstitialAd&) = delete;
  InterstitialAd& operator=(const InterstitialAd&) = delete;

  const std::string& AdUnitId() const { return adUnitId_; }
  void LoadAd(const AdRequest& request);
  bool IsLoaded() const { return loaded_; }
  // Nothing happens unless an advert is loaded; a shown advert is used up.
  void Show();

  Event<> onAdLoaded;
  Event<const std::string&> onAdFailedToLoad;
  Event<> onAdOpening;
  Event<> onAdClosed;
  Event<> onAdLeavingApplication;

  // Only valid once the handle is owned by a shared_ptr.
  Poster MakePoster() { return Poster(weak_from_this(), mailbox_); }

 protected:
  virtual void DoLoad(const AdRequest& request) = 0;
  virtual void DoShow() = 0;

 private:
  friend class Poster;
  void Deliver(AdEventKind kind, const std::string& message);

  std::string adUnitId_;
  std::shared_ptr<AdMailbox> mailbox_;
  bool loaded_ = false;
};

}  // namespace qm
