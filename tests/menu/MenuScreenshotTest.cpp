// Every menu screen drawn offscreen at a phone's portrait size and a
// desktop landscape size. The pictures go to $QM_MENU_SHOTS when it is set
// (to look at them), else to a temporary folder; the checks catch a screen
// that draws no title or spills its column off the screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "platform/render/Renderer.h"
#include "platform/share/CacheFolder.h"
#include "platform/share/DesktopShareSheet.h"
#include "platform/share/RecordingShareSheet.h"
#include "services/sharecode.h"
#include "tests/menu/MenuFixture.h"

namespace qm::test {
namespace {

// Fixture for tests that draw. Each test adds its own Renderer to the client's world, so the steps
// before that run without one. The two checks need no stored reference picture: one counts gold
// pixels, the other compares a rectangle with the window.
class MenuScreenshots : public MenuFixture {
 protected:
  std::filesystem::path Dir() {
    const char* env = std::getenv("QM_MENU_SHOTS");
    // An empty variable counts as unset. The process id in the fallback name keeps runs going on
    // side by side out of each other's pictures.
    std::filesystem::path d = env && *env ? std::filesystem::path(env)
                                          : std::filesystem::temp_directory_path() / ("qm-menu-shots-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }

  // Gold (the titles, the room code) somewhere in the rows [y0, y1).
  static int GoldPixels(const Image& img, int y0, int y1) {
    int n = 0;
    // The row range is clamped to the image, so a caller may pass rows outside it.
    for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
      for (int x = 0; x < img.width; ++x) {
        Color32 c = img.At(x, y);
        // Adds 1 when the colour is in range. For example (255, 200, 60) counts, while white (255,
        // 255, 255) fails on both green and blue.
        n += c.r > 220 && c.g > 170 && c.g < 225 && c.b < 120;
      }
    return n;
  }
  // The screen's column lies wholly on the screen.
  static bool Inside(GameObject* root, int w, int h) {
    const RectF r = RectTransform::Of(*root)->screenRect();
    // Half a pixel of slack allows for fractional layout: at w = 720 a right edge of 720.4 passes
    // and 721 fails. The width test refuses a rectangle that has no extent, which would otherwise
    // pass as lying inside.
    return r.w > 0 && r.x >= -0.5f && r.y >= -0.5f && r.Right() <= w + 0.5f && r.Bottom() <= h + 0.5f;
  }
};

TEST_F(MenuScreenshots, EveryScreenDrawsInsideAPortraitPhoneAndALandscapeDesktop) {
  Client& host = AddClient("Ann");
  Client& guest = AddClient("Bob");
  CreateAndJoinThroughMenus();
  // Drawn from here on only: the flow above needs no pictures.
  Renderer& r = host.world->AddService(Renderer::CreateOffscreen(720, 1280));
  host.In([&] { host.net->SetDisplayName("Ann"); });
  guest.In([&] { guest.net->SetDisplayName("Bob"); });
  host.In([&] { Menu(host)->settingsScreen->playerNameInput->SetText("Ann"); });
  // Values for the lobby to show. The ten steps that follow run before UpdateUI is called by hand.
  host.In([&] { host.net->SetRoomProperties({{"map", std::string("Towers")}, {"gamemode", std::int32_t{1}},
                                             {"gamemodeprop", std::int32_t{180}}}); });
  Step(10);
  host.In([&] { Lobby(host)->UpdateUI(); });

  struct Size {
    const char* name;
    int w, h;
  };
  const Size sizes[] = {{"portrait", 720, 1280}, {"landscape", 1280, 720}};
  const MenuScreen screens[] = {MenuScreen::Lobby, MenuScreen::Start, MenuScreen::Connect, MenuScreen::Settings,
                                MenuScreen::GameSettings};
  // Indexed by the value of MenuScreen, not by the position in screens, so the order here has to
  // follow the enum. Lobby comes first in screens but takes names[1].
  const char* names[] = {"start", "lobby", "connect", "settings", "gamesettings"};
  for (const Size& s : sizes) {
    r.Resize(s.w, s.h);
    for (MenuScreen screen : screens) {
      const std::string name = std::string(names[static_cast<int>(screen)]) + "-" + s.name;
      SCOPED_TRACE(name);
      host.In([&] { Menu(host)->SetScreen(screen); });
      // Set after the switch to Connect, so that the error line is in the picture too.
      if (screen == MenuScreen::Connect) host.In([&] { Connect(host)->SetErrorText("Failed to connect to game!"); });
      Step(15);  // the screen animation settles
      Image img = r.CaptureFrame();
      // The checks below measure against s.w and s.h, so a resize that did not take effect stops
      // the test here.
      ASSERT_EQ(img.width, s.w);
      EXPECT_TRUE(r.SavePng((Dir() / ("menu-" + name + ".png")).string()));
      // The top third is rows 0 to 425 in portrait (1280 / 3 = 426) and 0 to 239 in landscape.
      // More than 200 gold pixels are wanted, so a few stray ones don't pass for a title.
      EXPECT_GT(GoldPixels(img, 0, s.h / 3), 200) << "the title should show in the top third";
      EXPECT_TRUE(Inside(Root(Menu(host), screen), s.w, s.h));
    }
  }
}

TEST_F(MenuScreenshots, TheShareButtonSendsTheShownCodeAndAFailedShareSaysSo) {
  Client& host = AddClient("Ann");
  AddClient("Bob");
  const std::string code = CreateAndJoinThroughMenus();
  const std::filesystem::path cache = Dir() / "cache";
  host.world->AddService(std::make_unique<CacheFolder>(cache.string()));
  // Registered under the base type ShareSheet. The cast back is valid because the object was made
  // as a RecordingShareSheet in this same statement.
  auto& sheet = static_cast<RecordingShareSheet&>(
      host.world->AddService<ShareSheet>(std::make_unique<RecordingShareSheet>()));
  host.world->AddService(Renderer::CreateOffscreen(360, 640));
  Button* share = ButtonAt(host, MenuScreen::Lobby, "Code/Share");

  Press(host, share);
  Step(2);
  ASSERT_EQ(sheet.requests.size(), 1u);
  // The quotes are part of the search, so the code must stand whole between them and not merely
  // occur inside a longer word.
  EXPECT_NE(sheet.requests[0].text.find("'" + code + "'"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(cache / "shared img.png"));
  EXPECT_EQ(Lobby(host)->noticeText->text, "");

  // A cache folder that cannot be made: a file stands where it should be.
  const std::filesystem::path blocked = Dir() / "blocked";
  // Clears what an earlier run left, since QM_MENU_SHOTS can name a folder that outlives the test.
  std::filesystem::remove_all(blocked);
  { std::ofstream(blocked.string()) << "x"; }
  // The parent of this path is a regular file, so no directory can be created under it. The new
  // CacheFolder takes the place of the first one for the second press.
  host.world->AddService(std::make_unique<CacheFolder>((blocked / "cache").string()));
  Press(host, share);
  Step(2);
  // Still the one request from the first press: a share that fails to store its picture does not
  // reach the sheet.
  EXPECT_EQ(sheet.requests.size(), 1u);
  EXPECT_EQ(Lobby(host)->noticeText->text, "Sharing failed");
  StepSeconds(3.2f);
  EXPECT_EQ(Lobby(host)->noticeText->text, "");
}

TEST_F(MenuScreenshots, AShareShowsTheSheetsNoticeOnScreenForAFewSeconds) {
  Client& host = AddClient("Ann");
  CreateAndJoinThroughMenus();
  host.world->AddService(std::make_unique<CacheFolder>((Dir() / "cache-notice").string()));
  auto& sheet = ShareSheet::Install(*host.world, std::make_unique<DesktopShareSheet>());
  // Stands in for the real clipboard and reports success, which the expected "Invitation copied"
  // text depends on.
  sheet.copyToClipboard = [](const std::string&) { return true; };
  host.world->AddService(Renderer::CreateOffscreen(360, 640));
  MenuUI* menu = Menu(host);
  EXPECT_FALSE(Visible(menu->noticeBox.Get()));

  Press(host, ButtonAt(host, MenuScreen::Lobby, "Code/Share"));
  Step(2);
  ASSERT_TRUE(Visible(menu->noticeBox.Get())) << "the share gives a sign on screen";
  // rfind with position 0 looks only at the start, so this is a prefix test. The saved path after
  // it differs between machines and is left open.
  EXPECT_EQ(menu->noticeText->text.rfind("Invitation copied to the clipboard.\nScreenshot saved at ", 0), 0u)
      << menu->noticeText->text;
  // The two waits straddle the end of the notice: half a second before kNoticeSeconds it must
  // still show, and half a second after it must be gone.
  StepSeconds(MenuUI::kNoticeSeconds - 0.5f);
  EXPECT_TRUE(Visible(menu->noticeBox.Get()));
  StepSeconds(1);
  EXPECT_FALSE(Visible(menu->noticeBox.Get()));

  // A sheet that says nothing itself still gets a sign.
  host.world->AddService<ShareSheet>(std::make_unique<RecordingShareSheet>());
  Press(host, ButtonAt(host, MenuScreen::Lobby, "Code/Share"));
  Step(2);
  EXPECT_TRUE(Visible(menu->noticeBox.Get()));
  // The recording sheet gives no notice of its own, so the menu falls back to this text.
  EXPECT_EQ(menu->noticeText->text, sharecode::kSharedNotice);
}

TEST_F(MenuScreenshots, TheRejoinOfferTakesTheWizardsRowOnAPhoneAndADesktop) {
  Client& a = AddClient("Ann");
  // The stored ticket is what brings up the rejoin offer. It is written before the client is
  // stepped to a connection.
  a.world->GetService<Settings>()->SetString(settingkey::Seat, SeatTicket{"ABCDE", 2, "5eed"}.Encode());
  ASSERT_TRUE(StepUntil([&] { return AllConnected(); }));
  Renderer& r = a.world->AddService(Renderer::CreateOffscreen(720, 1280));
  MenuUI* menu = Menu(a);
  // Only the first entry names std::tuple. The list's element type is deduced from it, and the
  // braced second entry converts to that type.
  for (auto [name, w, h] : {std::tuple{"start-rejoin-portrait.png", 720, 1280}, {"start-rejoin-landscape.png", 1280, 720}}) {
    SCOPED_TRACE(name);
    r.Resize(w, h);
    Step(15);
    EXPECT_TRUE(a.In([&] { return r.SavePng((Dir() / name).string()); }));
    ASSERT_TRUE(Visible(menu->rejoinButton.Get()));
    EXPECT_FALSE(Visible(menu->rejoinMakesRoom.Get()));
    EXPECT_TRUE(Inside(&menu->rejoinButton->gameObject(), w, h));
    const RectF offer = RectTransform::Of(menu->rejoinButton->gameObject())->screenRect();
    const RectF create = RectTransform::Of(menu->createGameButton->gameObject())->screenRect();
    // y grows downwards, so the offer has to end where the create button begins or higher. An
    // offer at y 500 with height 80 needs create.y to be at least 580; touching is allowed.
    EXPECT_LE(offer.Bottom(), create.y) << "above the main buttons, not over them";
  }
}

}  // namespace
}  // namespace qm::test
