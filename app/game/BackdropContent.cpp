// The far scenery behind the match: a night sky that lightens towards the
// horizon, moon and stars, a mountain range with its foot filled down out of
// sight, and clouds drifting across. Every layer reaches past anything the
// camera can show (see kReach*), so no layer's edge ever comes into view;
// tests/app renders the camera's extreme positions to prove it.
#include <algorithm>

#include "app/game/GameContent.h"
#include "app/game/MatchContent.h"
#include "platform/engine/World.h"
#include "platform/render/SpriteRenderer.h"
#include "presentation/BackdropFill.h"
#include "presentation/BackgroundObjectMover.h"

namespace qm {

namespace {

// How far the scenery reaches around the origin, in world units. The camera
// frames the whole map: a letterbox window (1600x500) sees about 27 units
// either side, an upright phone (1080x2400) about 37 above and below the
// map's middle, a little above the origin: the reach leaves room for still
// narrower shapes and for the death shake.
constexpr float kReachX = 64;
constexpr float kSkyTop = 56;
constexpr float kGroundBottom = -56;

// The mountain strip: a 128 x 32 picture at 16 pixels a unit, drawn 1.5
// times its size, so one copy is 12 x 3 units; they tile sideways.
constexpr float kMountainScale = 1.5f;
constexpr float kMountainWidth = 12;
constexpr float kMountainY = -2.2f;
constexpr float kMountainFoot = kMountainY - 1.5f;
// The ridge's darkest colour (its foot, "n" in the picture) and the tint
// the range is drawn with: the fill below uses both, so the seam is unseen.
const Color kMountainBase = Color::FromBytes(0x30, 0x25, 0x5a);
const Color kMountainTint = Color(0.55f, 0.5f, 0.75f, 1);

// The sky reaches down behind the whole strip (its valleys are see-through
// almost to the foot); its gradient is done this high up.
constexpr float kSkyBottom = kMountainFoot;
constexpr float kGlowTop = 10;
constexpr int kSkyBands = 160;

// Clouds come in from the left and go back to the start once they have left
// on the right, both out of sight of the widest view (with the cloud's
// 2.25-unit half width), so none ever vanishes in plain view.
constexpr float kCloudFrom = -34;
constexpr float kCloudTo = 34;

GameObject* Place(World& w, const char* name, Sprite sprite, Vec3 pos, Vec2 scale, int order, Color tint) {
  GameObject* o = w.CreateObject(name);
  o->transform.SetPosition(pos);
  o->transform.SetLocalScale({scale.x, scale.y, 1});
  o->AddComponent<SpriteRenderer>(std::move(sprite), tint, order);
  return o;
}

// The night colour above kGlowTop, easing into a lighter violet at the
// horizon, in bands thin enough that no step shows.
void BuildSky(World& w, Color night) {
  const Color horizon = Lerp(night, Color::FromBytes(86, 64, 128), 0.6f);
  auto* sky = w.CreateObject("Sky")->AddComponent<BackdropFill>();
  sky->sortingOrder = -110;
  sky->min = {-kReachX, kSkyBottom};
  sky->max = {kReachX, kSkyTop};
  const float bandHeight = (kSkyTop - kSkyBottom) / static_cast<float>(kSkyBands);
  for (int i = 0; i < kSkyBands; ++i) {
    const float y = kSkyTop - (static_cast<float>(i) + 0.5f) * bandHeight;
    const float t = std::clamp((kGlowTop - y) / (kGlowTop - kSkyBottom), 0.0f, 1.0f);
    sky->bands.push_back(Lerp(night, horizon, t * t));
  }
}

// The foot's colour as the tinted picture's darkest pixels come out
// (each channel times the tint's byte, over 255, as sprites are tinted).
Color FootColour() {
  const Color32 c = kMountainBase.ToBytes(), t = kMountainTint.ToBytes();
  return Color::FromBytes(c.r * t.r / 255, c.g * t.g / 255, c.b * t.b / 255);
}

void BuildMountains(World& w) {
  const int copies = static_cast<int>(kReachX / kMountainWidth) + 1;
  for (int i = -copies; i <= copies; ++i)
    Place(w, "Mountains", Sprite::FromPath("Sprites/Background/Mountains"),
          {static_cast<float>(i) * kMountainWidth, kMountainY, 0}, {kMountainScale, kMountainScale}, -90, kMountainTint);
  // From a sliver under the strip's last row, so no sky shows between them.
  // Drawn right after the sky, under the strip (whose last rows are solid):
  // the two fills then paint the whole view before any picture, and the
  // painter skips its clear.
  auto* foot = w.CreateObject("MountainFoot")->AddComponent<BackdropFill>();
  foot->sortingOrder = -105;
  foot->min = {-kReachX, kGroundBottom};
  foot->max = {kReachX, kMountainFoot + 0.1f};
  foot->bands = {FootColour()};
}

void BuildSkyDecor(World& w) {
  Place(w, "Moon", Sprite::FromPath("Sprites/Background/Moon"), {9, 6, 0}, {1.5f, 1.5f}, -100, Color::White());
  const Vec3 stars[] = {{-12, 7, 0}, {-7, 5.5f, 0}, {-2, 7.5f, 0}, {3, 6, 0},    {13, 4.5f, 0}, {-10, 3, 0},
                        {6, 8, 0},   {-18, 6, 0},   {18, 7.5f, 0}, {-22, 4, 0}, {21, 5, 0},    {-16, 8.5f, 0},
                        {16, 3, 0},  {-4, 9, 0}};
  for (Vec3 s : stars)
    Place(w, "Star", Sprite::FromPath("Sprites/Background/Star"), s, {1, 1}, -100, Color::White());
}

void BuildClouds(World& w) {
  struct Track {
    float y, speed, lead;  // lead: how far behind kCloudFrom it starts
  };
  const Track tracks[] = {{4, 0.55f, 0}, {5.5f, 0.4f, 9}, {3, 0.7f, 20}};
  for (const Track& t : tracks) {
    const float from = kCloudFrom - t.lead;
    GameObject* c = Place(w, "Cloud", Sprite::FromPath("Sprites/Background/Cloud"), {from, t.y, 0}, {1.5f, 1.5f}, -80,
                          Color(1, 1, 1, 0.7f));
    auto* mover = c->AddComponent<BackgroundObjectMover>();
    mover->speed = t.speed;
    mover->dir = {1, 0, 0};
    mover->resetTime = (kCloudTo - from) / t.speed;
  }
}

}  // namespace

void BuildBackdrop(World& w, const GameContent& content) {
  BuildSky(w, content.values.background);
  BuildSkyDecor(w);
  BuildMountains(w);
  BuildClouds(w);
}

}  // namespace qm
