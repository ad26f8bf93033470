// What the others see of a player whose link is lost while the room keeps
// its seat: its character where it was, drawn faded, and its panel saying
// it is reconnecting with the seconds left. The frames go to $QM_SHOT_DIR
// when it is set (to look at them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/render/Camera.h"
#include "platform/render/Renderer.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/ui/UIText.h"
#include "player/PlayerUI.h"
#include "tests/match/CombatFixture.h"

namespace qm::test {
namespace {

using InactivePlayer = CombatFixture;

constexpr int kW = 960, kH = 540;

// Summed colour difference of two frames in a box around a screen point.
long Difference(const Image& a, const Image& b, Vec2 at, int half) {
  long d = 0;
  for (int y = std::max(0, static_cast<int>(at.y) - half); y < std::min(a.height, static_cast<int>(at.y) + half); ++y)
    for (int x = std::max(0, static_cast<int>(at.x) - half); x < std::min(a.width, static_cast<int>(at.x) + half); ++x) {
      Color32 p = a.At(x, y), q = b.At(x, y);
      d += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
    }
  return d;
}

TEST(PlayerUIText, ReconnectingCountsWholeSecondsUpAndNeverBelowZero) {
  struct Case {
    double left;
    const char* text;
  } cases[] = {{42.0, "Reconnecting...\n42s left"}, {41.2, "Reconnecting...\n42s left"}, {0.4, "Reconnecting...\n1s left"},
               {0.0, "Reconnecting...\n0s left"},   {-3.0, "Reconnecting...\n0s left"}};
  for (const Case& c : cases) EXPECT_EQ(PlayerUI::ReconnectingText(c.left), c.text) << c.left;
}

TEST_F(InactivePlayer, StandsWhereItWasDrawnFadedAndItsPanelCountsDownUntilItResumes) {
  Play(3);
  Client& host = *clients[0];
  Client& three = *clients[2];
  const int id = IdOf(three);
  const std::int32_t actor = three.net->LocalActor();
  Renderer* r = host.In([&] { return &host.world->AddService(Renderer::CreateOffscreen(kW, kH)); });
  ASSERT_NE(r, nullptr);
  const char* dirEnv = std::getenv("QM_SHOT_DIR");
  std::filesystem::path dir = dirEnv ? dirEnv : std::filesystem::temp_directory_path() / "qm-inactive-shots";
  std::filesystem::create_directories(dir);
  auto shot = [&](const char* name) {
    Step(1);
    Image img = r->CaptureFrame();
    EXPECT_TRUE(host.In([&] { return r->SavePng((dir / name).string()); })) << name;
    return img;
  };

  Player* copy = host.Character(id);
  StepSeconds(1);
  const Vec3 place = copy->transform().position();
  Image normal = shot("active.png");
  // The notice as the client gives it.
  RoomMember away = *host.net->FindMember(actor);
  away.inactive = true;
  away.seatEndsAt = host.world->TimeExact() + 42;
  host.In([&] { host.net->onMemberInactive.Invoke(away); });
  Image faded = shot("inactive.png");
  host.In([&] { copy->gameObject().SetActive(false); });
  Image gone = shot("without.png");
  host.In([&] { copy->gameObject().SetActive(true); });

  Vec2 at = host.In([&] { return Camera::Main()->WorldToScreenPoint(place); });
  const long seen = Difference(normal, gone, at, 30), fadedSeen = Difference(faded, gone, at, 30);
  EXPECT_GT(seen, 0) << "the character is on the frame at " << at.x << "," << at.y;
  EXPECT_GT(fadedSeen, 0) << "a faded character still stands there";
  EXPECT_LT(fadedSeen, seen * 6 / 10) << "and it is drawn fainter";
  EXPECT_TRUE(copy->Faded());
  EXPECT_LT(copy->sr->color.a, 0.5f);
  EXPECT_EQ(copy->transform().position(), place);

  PlayerUI* panel = copy->ui.Get();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->reconnecting && panel->reconnecting->activeSelf());
  EXPECT_EQ(panel->reconnectingText->text, "Reconnecting...\n42s left");
  StepSeconds(2);
  EXPECT_EQ(panel->reconnectingText->text, "Reconnecting...\n40s left") << "the match clock runs on";
  EXPECT_EQ(host.Game()->gameState, GameState::Playing);
  for (int other = 0; other < 3; ++other) {
    if (other == id) continue;
    EXPECT_FALSE(host.Character(other)->ui->reconnecting->activeSelf()) << "player " << other;
  }

  away.inactive = false;
  host.In([&] { host.net->onMemberResumed.Invoke(away); });
  Step(2);
  EXPECT_FALSE(copy->Faded());
  EXPECT_FLOAT_EQ(copy->sr->color.a, 1.0f);
  EXPECT_FALSE(panel->reconnecting->activeSelf());
}

// A character made again for a player whose link is lost (its creator left
// meanwhile) is faded from the start.
TEST_F(InactivePlayer, ACharacterMadeAgainForAnInactivePlayerIsFadedToo) {
  Play(3);
  Client& two = *clients[1];
  Client& three = *clients[2];
  const int id = IdOf(three);
  two.In([&] { two.Players()->MemberInactive(three.net->LocalActor(), two.world->TimeExact() + 30); });
  clients[0]->In([&] { clients[0]->net->LeaveRoom(); });
  ASSERT_TRUE(StepUntil([&] {
    Player* p = two.Character(id);
    return p && !p->gameObject().removed() && p->Rebound();
  }, 60));
  EXPECT_TRUE(two.Character(id)->Faded());
  EXPECT_FALSE(three.Character(id)->Faded()) << "nobody told three it was away";
}

}  // namespace
}  // namespace qm::test
