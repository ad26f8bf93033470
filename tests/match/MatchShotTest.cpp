// Frames of a live three-player match, rendered offscreen from the master's
// world: the countdown, a fight with projectiles in flight and a floating
// pickup, and the winner's line. The frames go to $QM_SHOT_DIR when it is
// set (to look at them); the test checks what must be on them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "match/Pickup.h"
#include "platform/render/Renderer.h"
#include "player/SpellProjectile.h"
#include "tests/match/CombatFixture.h"

namespace qm::test {
namespace {

using MatchShots = CombatFixture;

constexpr int kW = 960, kH = 540;

PickupManager* Manager(Client& c) { return c.In([] { return PickupManager::inst.get(); }); }

// Pixels close to the colour in a screen region (fractions of the frame).
int CountNear(const Image& img, Color32 c, float x0, float y0, float x1, float y1, int tolerance = 40) {
  int n = 0;
  for (int y = static_cast<int>(y0 * img.height); y < static_cast<int>(y1 * img.height); ++y)
    for (int x = static_cast<int>(x0 * img.width); x < static_cast<int>(x1 * img.width); ++x) {
      Color32 p = img.At(x, y);
      if (std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b) < tolerance) ++n;
    }
  return n;
}

TEST_F(MatchShots, ACountdownAFightAndTheWinnerAsTheMasterSeesThem) {
  AddClient("host");
  AddClient("two");
  AddClient("three");
  MakeRoom("Arena", 0, 1);
  StartMatch();
  Client& host = *clients[0];
  Client& two = *clients[1];
  Client& three = *clients[2];
  Renderer* r = host.In([&] { return &host.world->AddService(Renderer::CreateOffscreen(kW, kH)); });
  ASSERT_NE(r, nullptr);
  const char* dirEnv = std::getenv("QM_SHOT_DIR");
  std::filesystem::path dir = dirEnv ? dirEnv : std::filesystem::temp_directory_path() / "qm-match-shots";
  std::filesystem::create_directories(dir);
  auto shot = [&](const char* name) {
    Image img = r->CaptureFrame();
    EXPECT_TRUE(host.In([&] { return r->SavePng((dir / name).string()); })) << name;
    return img;
  };

  Step(20);
  Image countdown = shot("countdown.png");
  const Color32 gold = Color::FromBytes(255, 201, 74).ToBytes();
  EXPECT_GT(CountNear(countdown, gold, 0.4f, 0.3f, 0.6f, 0.6f), 50) << "the big gold 3";

  ASSERT_TRUE(StepUntil([&] {
    for (auto& c : clients)
      if (c->Game()->gameState != GameState::Playing) return false;
    return true;
  }, 300));
  for (auto& c : clients) Manager(*c)->maxPickups = 0;
  // everyone on the host's floor, right of it: two next to it, three further
  std::vector<Vec3> surface = host.In([] { return MapLoader::inst->GetSurfacePositions(); });
  Vec3 home = host.In([&] { return Mine(host)->transform().position(); });
  Vec3 a{}, best{};
  float bestD = 1e9f;
  for (Vec3 s : surface)
    if (float d = Distance(s, home); d < bestD) {
      bestD = d;
      best = s;
    }
  a = best;
  host.In([&] { Mine(host)->transform().SetPosition(a); });
  two.In([&] { Mine(two)->transform().SetPosition(a + Vec3(2.5f, 0.5f, 0)); });
  three.In([&] {
    Mine(three)->transform().SetPosition(a + Vec3(6, 0.5f, 0));
    Mine(three)->transform().SetLocalScale({-1, 1, 1});
  });
  StepSeconds(1);
  // placed once the copies have settled (on their way they would collect it)
  host.In([&] {
    GameObject* o = host.net->NetworkCreate(respath::PickupPath("RandomSpell"), a + Vec3(4.5f, 0, 0));
    Manager(host)->curPickups.emplace_back(o);
  });
  Give(two, "Arcane Missile");
  Give(three, "Boulder");
  // the host takes a hit first: two hearts on its panel
  CastThenHit(two, IdOf(two), IdOf(host), "Fireball");
  Step(10);
  two.input->TapKey(KeyCode::Space);
  three.input->TapKey(KeyCode::Space);
  Step(8);
  Image fight = shot("fight.png");
  int floating = 0;
  for (GameObject* o : host.world->RootObjects()) floating += o->GetComponent<Pickup>() && !o->removed();
  EXPECT_EQ(floating, 1) << "a pickup floating on the frame";
  int flying = 0;
  for (GameObject* o : host.world->RootObjects()) flying += o->GetComponent<SpellProjectile>() && !o->removed();
  EXPECT_GE(flying, 1) << "projectiles in flight on the frame";
  EXPECT_NE(host.Character(IdOf(two))->ui->spellCooldown->fillAmount, 0) << "a running overlay";

  // three's Boulders finish the host: three wins with one kill
  for (int i = 0; i < 2; ++i) {
    CastThenHit(three, IdOf(three), IdOf(host), "Boulder");
    Step(3);
  }
  ASSERT_TRUE(StepUntil([&] { return host.Game()->gameState == GameState::EndGame; }, 60));
  Step(20);
  Image won = shot("winner.png");
  Color32 colour = host.Character(IdOf(three))->ui->playerColor.ToBytes();
  EXPECT_GT(CountNear(won, colour, 0.2f, 0.3f, 0.8f, 0.6f), 50) << "the winner's line in its panel colour";
  (void)fight;
}

}  // namespace
}  // namespace qm::test
