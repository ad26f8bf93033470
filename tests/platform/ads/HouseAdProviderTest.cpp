/*
 * Exercises house adverts from loading a card through showing, closing and failing, against real
 * shipped content and an offscreen renderer. Loads finish away from the calling code, so tests
 * subscribe a Seen to the advert, call LoadAd, and step the world until an event arrives; the
 * counters are then compared. The HouseAdsOnScreen fixture adds input and a card layer so that
 * clicks and pixels can be checked, while the plain tests install a provider without a layer.
 * Events are handled inside World::Step, so a check made before stepping sees the old state.
 */
#include "platform/ads/HouseAdProvider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/ads/AdCardLayer.h"
#include "platform/ads/HouseInterstitial.h"
#include "platform/input/Input.h"
#include "platform/render/Png.h"
#include "platform/render/Renderer.h"
#include "platform/resources/Resources.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Steps until the worker's report has been handled, in a bounded loop.
template <class Pred>
bool StepUntil(World& w, Pred done) {
  // Each unfinished pass sleeps 1 ms, so a load that never reports fails after 5000 passes, at
  // least five seconds, instead of hanging the run. The predicate is called several times per pass
  // and must have no side effects.
  for (int i = 0; i < 5000 && !done(); ++i) {
    w.Step(0.016f);
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Counts one advert's events and keeps its last failure message. The handlers capture this, so a
// Seen must stay at the same address for as long as the advert can raise events.
struct Seen {
  int loaded = 0, opening = 0, closed = 0, leaving = 0;
  std::string failure;
  void Watch(InterstitialAd& ad) {
    ad.onAdLoaded.Subscribe([this] { ++loaded; });
    ad.onAdFailedToLoad.Subscribe([this](const std::string& m) { failure = m; });
    ad.onAdOpening.Subscribe([this] { ++opening; });
    ad.onAdClosed.Subscribe([this] { ++closed; });
    ad.onAdLeavingApplication.Subscribe([this] { ++leaving; });
  }
};

TEST(HouseAds, EveryShippedCardLoadsWithItsPicture) {
  HouseAdProvider provider(HouseAdConfig{Resources::DefaultRoot(), 0});
  const auto names = provider.CardNames();
  // Without this minimum, an empty card list would skip the loop below and pass.
  ASSERT_GE(names.size(), 2u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string error;
    auto card = AdCard::Load(Resources::DefaultRoot(), name, &error);
    ASSERT_TRUE(card) << error;
    EXPECT_FALSE(card->title.empty());
    ASSERT_TRUE(card->picture);
    EXPECT_GT(card->picture->width, 0);
  }
}

class HouseAdsOnScreen : public ::testing::Test {
 protected:
  // The world takes ownership of the services, and the fixture keeps plain pointers to them that
  // are valid only while w lives. The link handler is replaced by one that records the address, so
  // following a link can be checked without opening anything.
  HouseAdsOnScreen() {
    renderer = &w.AddService(Renderer::CreateOffscreen(480, 800));
    input = &w.AddService(std::make_unique<Input>(false));
    auto layer = std::make_unique<AdCardLayer>();
    layer->openLink = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    // Taken before the layer is moved into the provider, because the unique_ptr is null
    // afterwards.
    display = layer.get();
    ads = &AdProvider::Install(w, std::make_unique<HouseAdProvider>(HouseAdConfig{Resources::DefaultRoot(), 0},
                                                                      std::move(layer)));
  }
  // Presses and releases at the centre of the rectangle, then runs two frames so that the caller
  // can check the outcome straight away.
  void Click(RectF r) {
    const Vec2 p = r.Center();
    input->PointerDown(p);
    input->PointerUp(p);
    w.Step(0.016f);
    w.Step(0.016f);
  }

  World w{WorldConfig{"t", 5, nullptr}};
  Renderer* renderer;
  Input* input;
  AdCardLayer* display;
  HouseAdProvider* ads;
  std::vector<std::string> opened;
};

TEST_F(HouseAdsOnScreen, ACardLoadsOnAWorkerThenShowsFullScreenUntilItsCloseControlIsPressed) {
  auto ad = ads->CreateInterstitial("house");
  Seen seen;
  seen.Watch(*ad);
  ad->LoadAd(AdRequest::Default());
  ASSERT_TRUE(StepUntil(w, [&] { return seen.loaded == 1; })) << seen.failure;
  // The cast holds because the fixture's provider is a HouseAdProvider; Card is reached through
  // the concrete type.
  auto* house = static_cast<HouseInterstitial*>(ad.get());
  ASSERT_TRUE(house->Card());
  EXPECT_TRUE(ad->IsLoaded());

  ad->Show();
  w.Step(0.016f);
  EXPECT_EQ(seen.opening, 1);
  EXPECT_TRUE(display->Showing());
  const Image frame = renderer->CaptureFrame();
  // Veil over the corner, the light card in the middle.
  const Color32 corner = frame.At(4, frame.height - 4);
  // The three channels together may reach 765, so a sum under 120 means a nearly black corner. The
  // card is sampled 3 pixels in from its own corner, where red above 200 tells it from the veil.
  EXPECT_LT(corner.r + corner.g + corner.b, 120);
  const RectF card = AdCardLayer::CardRect(frame.width, frame.height);
  const Color32 inside = frame.At(static_cast<int>(card.x + 3), static_cast<int>(card.y + 3));
  EXPECT_GT(inside.r, 200);
  // Setting the variable to a path saves the frame for viewing by eye; no check depends on it.
  if (const char* out = std::getenv("QM_AD_CARD_PNG")) Png::Write(out, frame);

  Click(AdCardLayer::CardRect(frame.width, frame.height));  // no link on the shipped tips
  EXPECT_TRUE(display->Showing());
  Click(AdCardLayer::CloseRect(frame.width, frame.height));
  EXPECT_FALSE(display->Showing());
  EXPECT_EQ(seen.closed, 1);
  EXPECT_EQ(seen.leaving, 0);
}

TEST_F(HouseAdsOnScreen, FollowingACardsLinkReportsLeavingTheApplication) {
  AdCard card;
  card.title = "Elsewhere";
  card.link = "https://example.org/quillmarch";
  int closed = 0, leaving = 0;
  // The card goes straight to the layer, with no provider load. The first callback reports closing
  // and the second leaving, and following the link must raise only the second: the card stays up
  // until Escape.
  display->Show(card, {[&] { ++closed; }, [&] { ++leaving; }});
  w.Step(0.016f);
  Click(AdCardLayer::CardRect(renderer->Width(), renderer->Height()));
  EXPECT_EQ(leaving, 1);
  EXPECT_EQ(opened, std::vector<std::string>{card.link});
  EXPECT_EQ(closed, 0);
  input->PressKey(KeyCode::Escape);
  w.Step(0.016f);
  EXPECT_EQ(closed, 1);
}

TEST(HouseAds, AFolderWithoutCardsFailsTheLoadWithAMessage) {
  // The process id keeps test runs going on at the same time out of each other's folder. Adverts
  // exists but is empty, so the failure comes from having no cards, and its message must name that
  // folder.
  const fs::path root = fs::temp_directory_path() / ("qm-ads-empty-" + std::to_string(::getpid()));
  fs::create_directories(root / "Adverts");
  World w{WorldConfig{"t", 5, nullptr}};
  auto& ads = AdProvider::Install(w, std::make_unique<HouseAdProvider>(HouseAdConfig{root.string(), 0}));
  auto ad = ads.CreateInterstitial("house");
  Seen seen;
  seen.Watch(*ad);
  ad->LoadAd(AdRequest::Default());
  EXPECT_TRUE(StepUntil(w, [&] { return !seen.failure.empty(); }));
  EXPECT_NE(seen.failure.find("Adverts"), std::string::npos);
  EXPECT_EQ(seen.loaded, 0);
  fs::remove_all(root);
}

// No layer is passed here, so nobody could ever press a close control. Show must still raise
// opening and closed, both within one step, or code that waits for the advert to close would be
// stuck.
TEST(HouseAds, AShownCardWithNoDisplayOpensAndClosesSoNothingWaitsOnIt) {
  World w{WorldConfig{"t", 5, nullptr}};
  auto& ads = AdProvider::Install(w, std::make_unique<HouseAdProvider>(HouseAdConfig{Resources::DefaultRoot(), 0}));
  auto ad = ads.CreateInterstitial("house");
  Seen seen;
  seen.Watch(*ad);
  ad->LoadAd(AdRequest::Default());
  ASSERT_TRUE(StepUntil(w, [&] { return seen.loaded == 1; }));
  ad->Show();
  w.Step(0.016f);
  EXPECT_EQ(seen.opening, 1);
  EXPECT_EQ(seen.closed, 1);
}

TEST(HouseAds, AProviderEndingDuringALoadStopsItsWorkerAndReportsNothing) {
  Seen seen;
  std::shared_ptr<InterstitialAd> ad;
  {
    World w{WorldConfig{"t", 5, nullptr}};
    // The 3600 keeps the load pending when the world is destroyed at the end of this block. Both
    // seen and ad are declared outside it, so the handle outlives its provider and can be used
    // again below.
    auto& ads = AdProvider::Install(w, std::make_unique<HouseAdProvider>(HouseAdConfig{Resources::DefaultRoot(), 3600}));
    ad = ads.CreateInterstitial("house");
    seen.Watch(*ad);
    ad->LoadAd(AdRequest::Default());
    w.Step(0.016f);
  }
  // The world ended without waiting an hour, and the orphaned handle is inert.
  ad->LoadAd(AdRequest::Default());
  ad->Show();
  EXPECT_EQ(seen.loaded + seen.opening + seen.closed, 0);
  EXPECT_TRUE(seen.failure.empty());
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Besides disappearing, the card must report closed exactly once, so whoever showed it learns that
// it ended even though the player never pressed anything.
TEST_F(HouseAdsOnScreen, ASceneChangeTakesAShowingCardDown) {
  w.RegisterScene("Game", [](World&) {});
  AdCard card;
  card.title = "Tip";
  int closed = 0;
  display->Show(card, {[&] { ++closed; }, [] {}});
  w.Step(0.016f);
  ASSERT_TRUE(display->Showing());
  w.LoadScene("Game");
  w.Step(0.016f);
  w.Step(0.016f);
  EXPECT_FALSE(display->Showing());
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace qm
