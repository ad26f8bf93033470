// An advertising provider for tests, driven by a script: each load
// succeeds or fails with a message, at once or when released, and its
// events can be posted from a thread of their own, as a real SDK does.
// It records what the game asked of it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ads/AdProvider.h"

namespace qm {

struct ScriptedLoad {
  bool fails = false;
  std::string message;  // the failure's message
};

class ScriptedAdProvider : public AdProvider {
 public:
  ScriptedAdProvider() = default;
  ~ScriptedAdProvider() override;

  void Initialize(const std::string& appId, std::function<void()> onComplete) override;
  std::shared_ptr<InterstitialAd> CreateInterstitial(const std::string& adUnitId) override;

  // Outcomes of the next loads, in order; once empty, loads succeed.
  std::deque<ScriptedLoad> script;
  // Loads wait for CompletePendingLoads (an advert that takes a while).
  bool holdLoads = false;
  // Every event is posted from a std::thread of its own.
  bool fireFromThread = false;

  std::size_t PendingLoads() const { return pending_.size(); }
  void CompletePendingLoads();
  // The user closes the advert shown last / follows its link.
  void CloseShown();
  void LeaveApplication();

  // What the game asked for.
  int initializeCount = 0;
  std::string appId;
  std::vector<std::string> createdUnits;
  std::vector<AdRequest> requests;
  int showCount = 0;
  // The thread that posted the latest event.
  std::thread::id lastPostThread;

 private:
  friend class ScriptedInterstitial;
  struct Pending {
    InterstitialAd::Poster poster;
    ScriptedLoad outcome;
  };
  void Load(InterstitialAd::Poster poster, const AdRequest& request);
  void Shown(InterstitialAd::Poster poster);
  void Fire(const InterstitialAd::Poster& poster, AdEventKind kind, std::string message = {});
  void Finish(const Pending& p);

  std::vector<Pending> pending_;
  InterstitialAd::Poster lastShown_;
  std::vector<std::weak_ptr<class ScriptedInterstitial>> ads_;
};

}  // namespace qm
