// The match HUD on the game's window shapes: the four status panels and the
// header never overlap and stay on screen, and the winner's line fits
// across, even with a long name, whether the window is wide or a phone held
// upright.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/game/GameContent.h"
#include "app/game/HudFeed.h"
#include "app/game/HudLayout.h"
#include "match/GameUI.h"
#include "platform/engine/World.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/render/Renderer.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UIText.h"
#include "tests/common/SharedContent.h"
#include "tests/common/WindowShapes.h"

namespace qm {
namespace {

// Every size gets a world of its own, so no layout state carries over from one window shape to the
// next. The ASSERT checks end the whole test at the first failing size, while the EXPECT checks go
// on and gather every overlap.
TEST(MatchHud, PanelsAndHeaderNeitherOverlapNorLeaveTheScreenOnEveryWindowShape) {
  struct Size {
    const char* name;
    int width, height;
  };
  const Size sizes[] = {{"desktop", 1280, 720}, {"phone on its side", 2400, 1080}, {"phone upright", 1080, 2400}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(size.name);
    World w{WorldConfig{"hud", 1, nullptr}};
    World::Scope scope(w);
    w.AddService(std::make_unique<Resources>());
    w.AddService(std::make_unique<PhysicsWorld>());
    // The offscreen renderer's size stands in for the window, and the same numbers form the screen
    // rectangle that the boxes are checked against.
    w.AddService(Renderer::CreateOffscreen(size.width, size.height));
    InstallGame(w, test::SharedContent());
    w.LoadScene("Game");
    for (int i = 0; i < 3; ++i) w.Step(1.0f / 60);
    GameUI* hud = w.FindComponent<GameUI>();
    ASSERT_NE(hud, nullptr);
    // as in a four-player match: every panel shown
    for (auto& p : hud->playerUIs) p->SetActive(true);
    hud->centerText->gameObject().SetActive(true);
    // The panels and the centre text were switched on after the earlier steps, so one more step
    // lets the layout run with them active before their rectangles are read.
    w.Step(1.0f / 60);

    std::vector<std::pair<std::string, RectF>> boxes;
    for (auto& p : hud->playerUIs) boxes.push_back({p->name, RectTransform::Of(*p)->screenRect()});
    boxes.push_back({"header", RectTransform::Of(hud->headerText->gameObject())->screenRect()});
    const RectF screen{0, 0, static_cast<float>(size.width), static_cast<float>(size.height)};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const RectF& a = boxes[i].second;
      EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.Right() <= screen.w && a.Bottom() <= screen.h) << boxes[i].first << " off screen";
      // Starting at i + 1 compares each pair once and never a box with itself; four panels and the
      // header make ten pairs.
      for (std::size_t j = i + 1; j < boxes.size(); ++j)
        EXPECT_FALSE(a.Overlaps(boxes[j].second)) << boxes[i].first << " overlaps " << boxes[j].first;
    }
    const RectF centre = RectTransform::Of(hud->centerText->gameObject())->screenRect();
    EXPECT_GE(centre.x, 0.0f) << "the winner's box runs off the left";
    EXPECT_LE(centre.Right(), screen.w) << "the winner's box runs off the right";

    // the longest name the player settings take
    UIText* line = hud->centerText.Get();
    line->text = "WWWWWWWWWWWWWWWW Wins";
    w.Step(1.0f / 60);
    const float scale = w.FindComponent<Canvas>()->scaleFactor();
    // The cast drops the fraction, so a font size of 30 at a scale of 1.55 is measured at 46
    // pixels, not 46.5.
    const int pixels = static_cast<int>(static_cast<float>(line->fontSize) * scale);
    // The text itself is measured, since the box can lie within the screen while a line wider than
    // the box runs past it.
    const float drawn = Renderer::Get()->GetPainter().MeasureText(line->text, pixels, true).x;
    EXPECT_LE(drawn, screen.w) << "a long winner's name runs off the screen at size " << line->fontSize << " (" << drawn << " px, scale " << scale << ")";
  }
}

TEST(MatchHud, TheQuitControlAndTheLongestValueOfEveryHudTextFitAtEveryWindowShape) {
  const std::string wide = "WWWWWWWWWWWWWWWW";  // the name field's limit
  for (const test::WindowSize& size : test::kWindowShapes) {
    SCOPED_TRACE(size.name);
    World w{WorldConfig{"hud", 1, nullptr}};
    World::Scope scope(w);
    w.AddService(std::make_unique<Resources>());
    w.AddService(std::make_unique<PhysicsWorld>());
    w.AddService(Renderer::CreateOffscreen(size.width, size.height));
    InstallGame(w, test::SharedContent());
    w.LoadScene("Game");
    for (int i = 0; i < 3; ++i) w.Step(1.0f / 60);
    GameUI* hud = w.FindComponent<GameUI>();
    HudFeed* feed = w.FindComponent<HudFeed>();
    HudLayout* layout = w.FindComponent<HudLayout>();
    // All three components are dereferenced below, so the test stops here if one was not found.
    ASSERT_TRUE(hud && feed && layout);
    for (auto& p : hud->playerUIs) p->SetActive(true);
    const RectF screen{0, 0, static_cast<float>(size.width), static_cast<float>(size.height)};

    // The quit control: thumb-sized, on screen, clear of every panel.
    const RectF quit = RectTransform::Of(*layout->quit)->screenRect();
    const float scale = w.FindComponent<Canvas>()->scaleFactor();
    // The minimum width grows with the canvas scale: at a scale of 1.5 the control must be at
    // least 72 pixels wide.
    EXPECT_GE(quit.w, 48 * scale);
    EXPECT_TRUE(quit.x >= 0 && quit.y >= 0 && quit.Right() <= screen.w && quit.Bottom() <= screen.h);
    for (auto& p : hud->playerUIs) EXPECT_FALSE(quit.Overlaps(RectTransform::Of(*p)->screenRect())) << p->name;

    // Each text is listed under a name for the failure messages. The worst-case values are all set
    // first, and the rectangles are read only after the steps that follow.
    std::vector<std::pair<std::string, UIText*>> texts;
    for (std::size_t i = 0; i < feed->panels.size(); ++i) {
      feed->panels[i].name->text = wide;
      feed->panels[i].youMark->SetActive(true);
      texts.push_back({"panel name " + std::to_string(i), feed->panels[i].name.Get()});
      texts.push_back({"panel mark " + std::to_string(i), feed->panels[i].youMark->GetComponentInChildren<UIText>()});
    }
    const std::string kill = HudFeed::KillLine(wide, wide);
    // Three lines, each with a name of full length on both sides, load the feed in height as well
    // as in width.
    feed->killFeed->text = kill + "\n" + kill + "\n" + kill;
    texts.push_back({"kill feed", feed->killFeed.Get()});
    feed->respawnText->text = HudFeed::RespawnLine(3);
    texts.push_back({"respawn", feed->respawnText.Get()});
    // The vector gets its full size at once because the scoreboard list holds pointers to its
    // elements; growing it later could move them and leave those pointers dangling.
    std::vector<NetworkPlayer> four(4);
    std::vector<const NetworkPlayer*> players;
    for (NetworkPlayer& p : four) {
      p.netPlayer.name = wide;
      p.score = 20;
      players.push_back(&p);
    }
    feed->scoreboard->gameObject().SetActive(true);
    feed->scoreboard->text = HudFeed::ScoreboardText(players);
    texts.push_back({"scoreboard", feed->scoreboard.Get()});
    hud->headerText->text = "300";
    texts.push_back({"header", hud->headerText.Get()});
    for (int i = 0; i < 2; ++i) w.Step(1.0f / 60);  // the kill feed follows the band

    for (auto& [name, t] : texts) {
      SCOPED_TRACE(name);
      // The panel marks come from a component search that may find nothing, so the pointer is
      // checked before its use.
      ASSERT_NE(t, nullptr);
      const RectF box = RectTransform::Of(t->gameObject())->screenRect();
      const RectF drawn = t->drawnRect();
      // An outline reaches beyond the letters, so the box check allows for its scaled width plus
      // one pixel for rounding: an outline of 2 at a scale of 1.5 gives 4 pixels. The screen check
      // below has no such allowance.
      const float slack = t->outline * scale + 1;
      // An empty rectangle could pass the checks below without any text on show, so a positive
      // width is required first.
      ASSERT_GT(drawn.w, 0) << "nothing drawn";
      EXPECT_TRUE(drawn.x >= box.x - slack && drawn.y >= box.y - slack && drawn.Right() <= box.Right() + slack &&
                  drawn.Bottom() <= box.Bottom() + slack)
          << "drawn outside its box";
      EXPECT_TRUE(drawn.x >= 0 && drawn.y >= 0 && drawn.Right() <= screen.w && drawn.Bottom() <= screen.h) << "off the screen";
    }
    // The kill feed sits under the panels, not over them.
    const RectF feedBox = RectTransform::Of(feed->killFeed->gameObject())->screenRect();
    for (auto& p : hud->playerUIs) EXPECT_FALSE(feedBox.Overlaps(RectTransform::Of(*p)->screenRect())) << p->name;
  }
}

}  // namespace
}  // namespace qm
