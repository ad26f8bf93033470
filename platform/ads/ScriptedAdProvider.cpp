/*
 * Plays out advert loads from a queue of scripted outcomes and records what was asked of it. Load
 * takes an outcome for each request, then finishes it or holds it for CompletePendingLoads;
 * closing and leaving happen when the caller asks. Events go through Fire into the mailbox, so
 * handlers wait for the next drain.
 */
#include "platform/ads/ScriptedAdProvider.h"

#include "platform/ads/ScriptedInterstitial.h"

namespace qm {

ScriptedAdProvider::~ScriptedAdProvider() {
  for (auto& weak : ads_)
    if (auto ad = weak.lock()) ad->Detach();
}

void ScriptedAdProvider::Initialize(const std::string& id, std::function<void()> onComplete) {
  ++initializeCount;
  appId = id;
  if (onComplete) Mailbox()->Post(std::move(onComplete));
}

std::shared_ptr<InterstitialAd> ScriptedAdProvider::CreateInterstitial(const std::string& adUnitId) {
  createdUnits.push_back(adUnitId);
  auto ad = std::make_shared<ScriptedInterstitial>(adUnitId, Mailbox(), this);
  ads_.push_back(ad);
  return ad;
}

void ScriptedAdProvider::CompletePendingLoads() {
  std::vector<Pending> batch;
  // Swapping empties the list, so each held load finishes once, in request order.
  batch.swap(pending_);
  for (const Pending& p : batch) Finish(p);
}

void ScriptedAdProvider::CloseShown() { Fire(lastShown_, AdEventKind::Closed); }

void ScriptedAdProvider::LeaveApplication() { Fire(lastShown_, AdEventKind::LeavingApplication); }

void ScriptedAdProvider::Load(InterstitialAd::Poster poster, const AdRequest& request) {
  requests.push_back(request);
  // A default outcome stands in once the script is empty. Outcomes are taken at request time, so
  // holding loads does not change which request gets which.
  ScriptedLoad outcome;
  if (!script.empty()) {
    outcome = script.front();
    script.pop_front();
  }
  Pending p{std::move(poster), std::move(outcome)};
  if (holdLoads) {
    pending_.push_back(std::move(p));
    return;
  }
  Finish(p);
}

void ScriptedAdProvider::Shown(InterstitialAd::Poster poster) {
  ++showCount;
  // Remembered so that CloseShown and LeaveApplication report to the handle shown last.
  lastShown_ = poster;
  Fire(poster, AdEventKind::Opening);
}

void ScriptedAdProvider::Finish(const Pending& p) {
  if (p.outcome.fails)
    Fire(p.poster, AdEventKind::FailedToLoad, p.outcome.message);
  else
    Fire(p.poster, AdEventKind::Loaded);
}

void ScriptedAdProvider::Fire(const InterstitialAd::Poster& poster, AdEventKind kind, std::string message) {
  if (!fireFromThread) {
    lastPostThread = std::this_thread::get_id();
    poster.Post(kind, std::move(message));
    return;
  }
  std::thread::id posted;
  // Joined at once: the script stays deterministic, the posting thread is real.
  std::thread t([&] {
    posted = std::this_thread::get_id();
    poster.Post(kind, std::move(message));
  });
  // The join also keeps the by-reference captures alive and makes `posted` readable without a
  // lock.
  t.join();
  lastPostThread = posted;
}

}  // namespace qm
