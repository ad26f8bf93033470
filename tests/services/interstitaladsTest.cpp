#include "services/interstitalads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "platform/ads/ScriptedAdProvider.h"
#include "platform/settings/Settings.h"
#include "services/AdvertPolicy.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kToday = 20240611;

class Adverts : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qm-ads-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    settings = &w.AddService(std::make_unique<Settings>((dir / "settings.json").string(), &w.GetLog()));
    ads = &AdProvider::Install(w, std::make_unique<ScriptedAdProvider>());
    AdvertPolicy policy;
    policy.today = [this] { return today; };
    w.AddService(std::make_unique<AdvertPolicy>(policy));
  }
  void TearDown() override { fs::remove_all(dir); }

  // The component starts in the first frame; the scripted load lands in the next.
  interstitalads* Start() {
    World::Scope scope(w);
    auto* c = w.CreateObject("Ads")->AddComponent<interstitalads>();
    w.Step(0.016f);
    w.Step(0.016f);
    return c;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const LogLine& l : w.GetLog().Lines()) out.push_back(l.text);
    return out;
  }

  World w{WorldConfig{"t", 3, nullptr}};
  fs::path dir;
  Settings* settings;
  ScriptedAdProvider* ads;
  std::int32_t today = kToday;
};

TEST_F(Adverts, StartInitialisesOnceAndRequestsTheBuildsAdvertUnitWithADefaultRequest) {
  Start();
  EXPECT_EQ(ads->initializeCount, 1);
  EXPECT_EQ(ads->appId, QM_ADS_APP_ID);
  EXPECT_STREQ(interstitalads::AdUnitId(), QM_ADS_UNIT_ID);
  EXPECT_EQ(ads->createdUnits, std::vector<std::string>{QM_ADS_UNIT_ID});
  ASSERT_EQ(ads->requests.size(), 1u);
  EXPECT_TRUE(ads->requests[0].keywords.empty());
  EXPECT_TRUE(ads->requests[0].testDevices.empty());
  EXPECT_FALSE(ads->requests[0].targeted);
}

TEST_F(Adverts, TheFirstLoadedAdvertShowsWhileTodaysCountIsAtMostThree) {
  struct Case {
    const char* name;
    std::optional<std::int32_t> stored;
    bool shown;
  } cases[] = {{"fresh install", std::nullopt, true}, {"0", 0, true}, {"3", 3, true}, {"4", 4, false}, {"9", 9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings->DeleteKey("todayClick");
    settings->DeleteKey("todayClickDay");
    if (c.stored) settings->SetInt("todayClick", *c.stored);
    const int before = ads->showCount;
    interstitalads* a = Start();
    EXPECT_EQ(ads->showCount - before, c.shown ? 1 : 0);
    EXPECT_TRUE(a->adsdis);
    EXPECT_EQ(settings->GetInt("todayClick"), c.stored.value_or(0) + (c.shown ? 1 : 0));
    World::Scope scope(w);
    w.Destroy(&a->gameObject());
    w.Step(0.016f);
  }
}

TEST_F(Adverts, EveryEventIsLoggedAndAClosedAdvertLoadsTheNextWithoutShowingIt) {
  interstitalads* a = Start();
  ASSERT_EQ(ads->showCount, 1);
  auto first = a->interstitial;
  ads->LeaveApplication();
  ads->CloseShown();
  w.Step(0.016f);  // opening, leaving, closed: a new request
  w.Step(0.016f);  // the new advert loads

  EXPECT_EQ(Lines(), (std::vector<std::string>{"HandleAdLoaded event received", "HandleAdOpened event received",
                                               "HandleAdLeavingApplication event received",
                                               "HandleAdClosed event received", "HandleAdLoaded event received"}));
  EXPECT_EQ(ads->createdUnits.size(), 2u);
  EXPECT_NE(a->interstitial, first);
  EXPECT_TRUE(a->interstitial->IsLoaded());
  EXPECT_EQ(ads->showCount, 1);

  // Only an explicit call shows it.
  a->showInterstitalAds();
  EXPECT_EQ(ads->showCount, 2);
  EXPECT_EQ(settings->GetInt("todayClick"), 2);
}

TEST_F(Adverts, AFailedFirstLoadIsLoggedWithItsMessageShowsNothingAndIsNotRetried) {
  ads->script.push_back({true, "Internal error"});
  interstitalads* a = Start();
  for (int i = 0; i < 5; ++i) w.Step(0.016f);
  EXPECT_EQ(Lines(), std::vector<std::string>{"HandleFailedToReceiveAd event received with message: Internal error"});
  EXPECT_FALSE(a->adsdis);
  EXPECT_EQ(ads->showCount, 0);
  EXPECT_EQ(ads->requests.size(), 1u);
  a->showInterstitalAds();
  EXPECT_EQ(ads->showCount, 0);
}

TEST_F(Adverts, EventsFromTheProvidersThreadAreHandledOnTheMainThread) {
  ads->fireFromThread = true;
  ads->holdLoads = true;
  interstitalads* a = Start();
  std::thread::id handledOn;
  a->interstitial->onAdLoaded.Subscribe([&] { handledOn = std::this_thread::get_id(); });

  ads->CompletePendingLoads();
  EXPECT_NE(ads->lastPostThread, std::this_thread::get_id());
  EXPECT_FALSE(a->adsdis);  // posted, not handled
  EXPECT_TRUE(Lines().empty());

  w.Step(0.016f);
  EXPECT_EQ(handledOn, std::this_thread::get_id());
  EXPECT_TRUE(a->adsdis);
  EXPECT_EQ(ads->showCount, 1);
  EXPECT_EQ(Lines(), std::vector<std::string>{"HandleAdLoaded event received"});
}

TEST_F(Adverts, TheDailyCountStartsAgainWhenTheDayChanges) {
  settings->SetInt("todayClick", 4);
  settings->SetInt("todayClickDay", kToday);
  interstitalads* a = Start();
  EXPECT_EQ(ads->showCount, 0);

  today = kToday + 1;
  a->RequestInterstitial();
  w.Step(0.016f);
  a->showInterstitalAds();
  EXPECT_EQ(ads->showCount, 1);
  EXPECT_EQ(settings->GetInt("todayClick"), 1);
  EXPECT_EQ(settings->GetInt("todayClickDay"), kToday + 1);
}

TEST_F(Adverts, NoAdvertIsRequestedWhenThePolicyTurnsThemOff) {
  w.AddService(std::make_unique<AdvertPolicy>(AdvertPolicy::Off("--no-ads")));
  interstitalads* a = Start();
  EXPECT_EQ(ads->initializeCount, 0);
  EXPECT_TRUE(ads->createdUnits.empty());
  EXPECT_FALSE(a->interstitial);
  EXPECT_EQ(Lines(), std::vector<std::string>{"Adverts are off: --no-ads"});
}

TEST(AdvertPolicy, AdvertsAreOffInHeadlessAndBotRunsAndWithNoAds) {
  struct Case {
    bool headless, bot, noAds;
    bool enabled;
    const char* reason;
  } cases[] = {{false, false, false, true, ""},
               {true, false, false, false, "headless run"},
               {false, true, false, false, "bot run"},
               {false, false, true, false, "--no-ads"},
               {true, true, true, false, "--no-ads"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.headless << c.bot << c.noAds);
    AdvertPolicy p = AdvertPolicy::ForRun(c.headless, c.bot, c.noAds);
    EXPECT_EQ(p.enabled, c.enabled);
    EXPECT_EQ(p.reason, c.reason);
  }
}

TEST_F(Adverts, NoAdvertShowsOverAMatch) {
  w.RegisterScene("Game", [](World& world) { world.CreateObject("Ads")->AddComponent<interstitalads>(); });
  {
    World::Scope scope(w);
    w.LoadScene("Game");
  }
  for (int i = 0; i < 3; ++i) w.Step(0.016f);
  ASSERT_EQ(w.ActiveScene(), "Game");
  auto* a = w.FindComponent<interstitalads>();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->interstitial->IsLoaded());
  EXPECT_TRUE(a->adsdis);
  EXPECT_EQ(ads->showCount, 0);
}

// Each load of the menu starts a new component; a world that shows no
// adverts says why once, as an ordinary line, and shows nothing.
TEST(AdvertsNotShown, SayWhyOnceAsAnInfoLineHoweverOftenTheMenuLoads) {
  struct Case {
    const char* name;
    bool provider;
    std::optional<AdvertPolicy> policy;
    const char* line;
  };
  const Case cases[] = {
      {"no provider", false, std::nullopt, "interstitalads: this world has no advertising provider; no advert is shown"},
      {"headless run", true, AdvertPolicy::Off("headless run"), "Adverts are off: headless run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w{WorldConfig{"t", 3, nullptr}};
    w.RegisterScene("Menu", [](World& world) { world.CreateObject("Ads")->AddComponent<interstitalads>(); });
    ScriptedAdProvider* ads = c.provider ? &AdProvider::Install(w, std::make_unique<ScriptedAdProvider>()) : nullptr;
    if (c.policy) w.AddService(std::make_unique<AdvertPolicy>(*c.policy));
    for (int load = 0; load < 3; ++load) {
      {
        World::Scope scope(w);
        w.LoadScene("Menu");
      }
      for (int i = 0; i < 3; ++i) w.Step(0.016f);
    }
    ASSERT_EQ(w.GetLog().Lines().size(), 1u);
    EXPECT_EQ(w.GetLog().Lines()[0].level, LogLevel::Info);
    EXPECT_EQ(w.GetLog().Lines()[0].text, c.line);
    auto* a = w.FindComponent<interstitalads>();
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->interstitial);
    if (ads) {
      EXPECT_EQ(ads->showCount, 0);
    }
  }
}

}  // namespace
}  // namespace qm
