/*
 * Pins down the event contract of adverts using a provider whose results the test dictates. Loads
 * can be made to fail through script, be held back through holdLoads, or be posted from another
 * thread through fireFromThread. Whatever the route, handlers run only when the world steps, so
 * tests look once before and once after a Step.
 */
#include "platform/ads/ScriptedAdProvider.h"

#include <gtest/gtest.h>

#include <thread>

namespace qm {
namespace {

class ScriptedAds : public ::testing::Test {
 protected:
  World w{WorldConfig{"t", 5, nullptr}};
  // Declared after w because its initialiser installs the provider into that world.
  ScriptedAdProvider& ads = AdProvider::Install(w, std::make_unique<ScriptedAdProvider>());
};

TEST_F(ScriptedAds, EventsPostedFromAnotherThreadAreRaisedOnTheMainThreadInTheNextFrame) {
  ads.fireFromThread = true;
  auto ad = ads.CreateInterstitial("unit");
  std::thread::id raisedOn;
  int raised = 0;
  ad->onAdLoaded.Subscribe([&] {
    raisedOn = std::this_thread::get_id();
    ++raised;
  });

  ad->LoadAd(AdRequest::Default());
  // A default id stands for no thread, so this proves that a post took place. Without it the next
  // check would pass even if nothing had been posted.
  ASSERT_NE(ads.lastPostThread, std::thread::id());
  EXPECT_NE(ads.lastPostThread, std::this_thread::get_id());
  // Posted, but nothing runs until the main thread drains.
  EXPECT_EQ(raised, 0);
  EXPECT_FALSE(ad->IsLoaded());

  w.Step(0.016f);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(raisedOn, std::this_thread::get_id());
  EXPECT_TRUE(ad->IsLoaded());
}

TEST_F(ScriptedAds, AFailedLoadCarriesTheProvidersMessageAndLeavesNothingLoaded) {
  // The first field makes the load fail and the second is the message handed to the handler. The
  // later Show must not reach the provider, hence a showCount of 0.
  ads.script.push_back({true, "No fill"});
  auto ad = ads.CreateInterstitial("unit");
  std::string message;
  ad->onAdFailedToLoad.Subscribe([&](const std::string& m) { message = m; });
  ad->LoadAd(AdRequest::Default());
  w.Step(0.016f);
  EXPECT_EQ(message, "No fill");
  EXPECT_FALSE(ad->IsLoaded());
  ad->Show();
  EXPECT_EQ(ads.showCount, 0);
}

TEST_F(ScriptedAds, AShownAdvertIsUsedUpAndReportsOpeningClosingAndLeaving) {
  auto ad = ads.CreateInterstitial("unit");
  std::vector<std::string> seen;
  ad->onAdOpening.Subscribe([&] { seen.push_back("opening"); });
  ad->onAdClosed.Subscribe([&] { seen.push_back("closed"); });
  ad->onAdLeavingApplication.Subscribe([&] { seen.push_back("leaving"); });
  ad->LoadAd(AdRequest::Default());
  w.Step(0.016f);
  ASSERT_TRUE(ad->IsLoaded());

  ad->Show();
  // The advert is spent as soon as Show is called, before any frame runs, which is why the second
  // Show leaves showCount at 1. One step then delivers all three events in the order they were
  // caused.
  EXPECT_FALSE(ad->IsLoaded());
  ad->Show();  // nothing left to show
  ads.LeaveApplication();
  ads.CloseShown();
  w.Step(0.016f);
  EXPECT_EQ(ads.showCount, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"opening", "leaving", "closed"}));
}

TEST_F(ScriptedAds, AHeldLoadThatFinishesAfterItsHandleIsGoneIsDropped) {
  ads.holdLoads = true;
  int raised = 0;
  {
    auto ad = ads.CreateInterstitial("unit");
    ad->onAdLoaded.Subscribe([&] { ++raised; });
    ad->LoadAd(AdRequest::Default());
    w.Step(0.016f);
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(ads.PendingLoads(), 1u);
  }
  // The provider still holds the load although the advert went out of scope above. Completing it
  // must neither touch the dead handle nor call its subscriber.
  ads.CompletePendingLoads();
  w.Step(0.016f);
  EXPECT_EQ(raised, 0);
}

TEST_F(ScriptedAds, InitialiseCompletesOnTheMainThread) {
  bool done = false;
  ads.Initialize("app", [&] { done = true; });
  EXPECT_FALSE(done);
  w.Step(0.016f);
  EXPECT_TRUE(done);
  EXPECT_EQ(ads.appId, "app");
}

}  // namespace
}  // namespace qm
