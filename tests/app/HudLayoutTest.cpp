// The match HUD on the game's window shapes: the four status panels and the
// header never overlap and stay on screen, and the winner's line fits
// across, even with a long name, whether the window is wide or a phone held
// upright.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/game/GameContent.h"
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

namespace qm {
namespace {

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
    w.AddService(Renderer::CreateOffscreen(size.width, size.height));
    InstallGame(w, test::SharedContent());
    w.LoadScene("Game");
    for (int i = 0; i < 3; ++i) w.Step(1.0f / 60);
    GameUI* hud = w.FindComponent<GameUI>();
    ASSERT_NE(hud, nullptr);
    // as in a four-player match: every panel shown
    for (auto& p : hud->playerUIs) p->SetActive(true);
    hud->centerText->gameObject().SetActive(true);
    w.Step(1.0f / 60);

    std::vector<std::pair<std::string, RectF>> boxes;
    for (auto& p : hud->playerUIs) boxes.push_back({p->name, RectTransform::Of(*p)->screenRect()});
    boxes.push_back({"header", RectTransform::Of(hud->headerText->gameObject())->screenRect()});
    const RectF screen{0, 0, static_cast<float>(size.width), static_cast<float>(size.height)};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const RectF& a = boxes[i].second;
      EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.Right() <= screen.w && a.Bottom() <= screen.h) << boxes[i].first << " off screen";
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
    const int pixels = static_cast<int>(static_cast<float>(line->fontSize) * scale);
    const float drawn = Renderer::Get()->GetPainter().MeasureText(line->text, pixels, true).x;
    EXPECT_LE(drawn, screen.w) << "a long winner's name runs off the screen at size " << line->fontSize << " (" << drawn << " px, scale " << scale << ")";
  }
}

}  // namespace
}  // namespace qm
