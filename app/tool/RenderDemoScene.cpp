/*
 * Fills a world with a camera, a layered backdrop, tiles, characters with pickups and effects, and
 * a screen-space interface. BuildRenderDemo runs one short-lived Builder through these steps in
 * order. World art goes through Builder::Sprite, which counts it, and depth comes from sorting
 * orders that run from -100 for the sky to 20 for the fireball. Positions are literals that depend
 * on each other: wizard heights match the tile tops, and panel sizes match the grid cells.
 */
#include "app/tool/RenderDemoScene.h"

#include <memory>
#include <string>

#include "platform/engine/World.h"
#include "platform/render/Animator.h"
#include "platform/render/Camera.h"
#include "platform/render/ParticleEffect.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/GridLayout.h"
#include "platform/ui/InputField.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIText.h"
#include "platform/ui/VerticalLayout.h"

namespace qm::tool {

namespace {

// Four screen pixels per picture pixel at 720 lines.
constexpr float kCameraSize = 5.625f;
const Color kInk = Color::FromBytes(20, 14, 32);
const Color kCream = Color::FromBytes(255, 244, 220);
const Color kGold = Color::FromBytes(255, 201, 74);

struct PlayerLook {
  const char* name;
  Color tint;
};
// The index is the player number shared by Wizard and PlayerPanel, which is how a character and
// its panel get the same tint. It must be 0 to 3.
const PlayerLook kPlayers[] = {
    {"Ann", Color::FromBytes(120, 170, 255)},
    {"Bram", Color::FromBytes(255, 120, 110)},
    {"Cleo", Color::FromBytes(130, 230, 120)},
    {"Dov", Color::FromBytes(220, 150, 255)},
};

class Builder {
 public:
  explicit Builder(World& w) : w_(w) {}

  // Makes one object named after its sprite path and counts it. The position is local to `parent`,
  // a negative x scale mirrors the picture, and a higher `order` draws in front. Particle effects
  // and interface images do not pass through here, so the count leaves them out.
  SpriteRenderer* Sprite(const std::string& path, int frame, Vec3 pos, Vec2 scale = {1, 1}, Color tint = Color::White(),
                         int order = 0, GameObject* parent = nullptr) {
    GameObject* o = w_.CreateObject(path, parent);
    o->transform.SetLocalPosition(pos);
    o->transform.SetLocalScale({scale.x, scale.y, 1});
    auto* s = o->AddComponent<SpriteRenderer>(qm::Sprite::FromPath(path, frame), tint, order);
    ++sprites;
    return s;
  }

  // Layers by sorting order, not by call order: gradient -100, stars -95, moon -94, clouds -92,
  // far hills -90, near hills -85, all behind the tiles at -10.
  void Sky() {
    // One column of gradient, stretched over the view (plus a margin).
    Sprite("Sprites/Sky", 0, {0, 0, 0}, {16 * 22.0f, 16 * 12.0f / 36.0f}, Color::White(), -100);
    Random& rnd = w_.GetRandom();
    for (int i = 0; i < 28; ++i) {
      // Each star takes two draws from the world's random source, height first, so an extra or
      // reordered draw moves the stars after it.
      float y = rnd.Range(0.5f, 5.4f);
      // Stars fade towards the horizon: alpha is about 0.41 at y 0.5 and reaches 1 at y 5.4.
      float alpha = 0.35f + 0.65f * (y / 5.4f);
      Sprite("Sprites/Star", 0, {rnd.Range(-9.8f, 9.8f), y, 0}, {1, 1}, Color(1, 0.95f, 0.85f, alpha), -95);
    }
    Sprite("Sprites/Moon", 0, {3.6f, 3.7f, 0}, {1.5f, 1.5f}, Color::White(), -94);
    // Far hills darker than near ones; every other one mirrored for variety.
    const Color far = Color::FromBytes(92, 56, 118), near = Color::FromBytes(52, 32, 78);
    for (int i = 0; i < 4; ++i)
      Sprite("Sprites/Mountains", 0, {-9.0f + i * 6.0f, -4.2f, 0}, {i % 2 ? -1.0f : 1.0f, 1.2f}, far, -90);
    for (int i = 0; i < 4; ++i)
      Sprite("Sprites/Mountains", 0, {-7.0f + i * 6.0f, -4.8f, 0}, {i % 2 ? 1.0f : -1.0f, 0.9f}, near, -85);
    const Color pink = Color(1, 0.72f, 0.78f, 0.85f), lilac = Color(0.78f, 0.66f, 0.95f, 0.7f);
    Sprite("Sprites/Cloud", 0, {-3.4f, 1.9f, 0}, {1.5f, 1.5f}, lilac, -92);
    Sprite("Sprites/Cloud", 0, {1.4f, 3.1f, 0}, {-1.2f, 1.2f}, pink, -92);
    Sprite("Sprites/Cloud", 0, {8.6f, 1.4f, 0}, {1, 1}, pink, -92);
  }

  void Ground() {
    // Adding 0.5 centres a tile in its one-unit column, so x from -10 to 10 covers -10 to 11. The
    // upper row's centre at -4.125 puts its top at -3.625, the height at which Actors places the
    // runner.
    for (int x = -10; x <= 10; ++x) {
      Sprite("Sprites/Tiles", 0, {x + 0.5f, -4.125f, 0}, {1, 1}, Color::White(), -10);
      Sprite("Sprites/Tiles", 1, {x + 0.5f, -5.125f, 0}, {1, 1}, Color::White(), -10);
    }
    // The platform tops follow the same sum: -1.1 + 0.5 = -0.6 for player 0 and 0.4 + 0.5 = 0.9
    // for player 2. If a row moves, the heights in Actors must move with it.
    for (int x = -7; x <= -4; ++x) Sprite("Sprites/Tiles", 2, {x + 0.5f, -1.1f, 0}, {1, 1}, Color::White(), -10);
    for (int x = 3; x <= 6; ++x) Sprite("Sprites/Tiles", 3, {x + 0.5f, 0.4f, 0}, {1, 1}, Color::White(), -10);
  }

  // `state` is one of the clip keys set up in Controller. `clipOffset` changes the playback speed,
  // not the starting point: 0.1 plays the clip at 1.1 times its normal rate.
  GameObject* Wizard(int player, Vec3 pos, int state, bool faceLeft, float clipOffset) {
    SpriteRenderer* s = Sprite("Sprites/Wizard", 0, pos, {faceLeft ? -1.0f : 1.0f, 1}, kPlayers[player].tint, 10);
    auto* anim = s->gameObject().AddComponent<Animator>(Controller());
    anim->SetInteger("State", state);
    anim->speed = 1 + clipOffset;
    return &s->gameObject();
  }

  // Built on first use and then shared, so the four wizards animate from one set of clips. The
  // keys 0 to 3 are the values Wizard writes to "State", so renumbering one means changing the
  // calls in Actors.
  std::shared_ptr<AnimatorController> Controller() {
    if (controller_) return controller_;
    controller_ = std::make_shared<AnimatorController>();
    controller_->Add(0, AnimationClip::FromSheet("idle", "Sprites/Wizard", 0, 2, 3, true));
    controller_->Add(1, AnimationClip::FromSheet("run", "Sprites/Wizard", 2, 2, 8, true));
    controller_->Add(2, AnimationClip::FromSheet("jump", "Sprites/Wizard", 4, 1, 1, false));
    controller_->Add(3, AnimationClip::FromSheet("cast", "Sprites/Wizard", 5, 1, 1, false));
    return controller_;
  }

  void Actors() {
    GameObject* ann = Wizard(0, {-7.3f, -0.6f, 0}, 0, false, 0);
    Wizard(1, {1.8f, -3.625f, 0}, 1, true, 0.1f);
    Wizard(2, {4.6f, 0.9f, 0}, 3, true, 0);
    Wizard(3, {-2.4f, -1.6f, 0}, 2, false, 0);
    // Pickups float above the platforms, one gem sprite in three colours.
    Sprite("Sprites/Gem", 0, {-5.0f, 0.2f, 0}, {1, 1}, Color::FromBytes(255, 90, 110), 5);
    Sprite("Sprites/Gem", 0, {6.3f, 1.5f, 0}, {1, 1}, Color::FromBytes(110, 240, 160), 5);
    Sprite("Sprites/Gem", 0, {-8.6f, -3.2f, 0}, {1, 1}, Color::FromBytes(120, 210, 255), 5);
    // A fireball in flight, turned along its path, with a trail.
    SpriteRenderer* fireball = Sprite("Sprites/Fireball", 0, {0.6f, 0.9f, 0}, {0.8f, 0.8f}, Color::White(), 20);
    fireball->transform().SetRotation(-35);  // its tail now points back at the caster

    // The trail sorts at 19, just behind the fireball at 20, and its end colour has alpha 0 so
    // that sparks fade out instead of vanishing. At 60 a second and 0.55 s each, about 33 are
    // alive once the burst has died.
    const ParticleEffectDef trail{.duration = 5, .burst = 6, .rate = 60, .lifetime = 0.55f,
                                  .speedMin = 1.0f, .speedMax = 3.0f, .direction = 8, .spread = 28,
                                  .spawnRadius = 0.15f,
                                  .startColor = Color::FromBytes(255, 210, 90),
                                  .endColor = Color::FromBytes(230, 60, 40, 0),
                                  .startSize = 0.28f, .endSize = 0.06f,
                                  .sprite = qm::Sprite::FromPath("Sprites/Spark"), .sortingOrder = 19,
                                  .worldSpace = true};
    ParticleEffect::Spawn(w_, trail, fireball->transform().position());

    const ParticleEffectDef heal{.duration = 5, .burst = 10, .rate = 12, .lifetime = 1.1f,
                                 .speedMin = 0.6f, .speedMax = 1.4f, .direction = 90, .spread = 70,
                                 .spawnRadius = 0.45f,
                                 .startColor = Color::FromBytes(160, 255, 170),
                                 .endColor = Color::FromBytes(90, 220, 255, 0),
                                 .startSize = 0.3f, .endSize = 0.1f,
                                 .sprite = qm::Sprite::FromPath("Sprites/Spark"), .sortingOrder = 15};
    ParticleEffect::Spawn(w_, heal, ann->transform.position() + Vec3{0, 0.5f, 0}, ann);
  }

  // ---- interface

  GameObject* Node(const char* name, GameObject* parent) { return w_.CreateObject(name, parent); }
  RectTransform* Rect(GameObject* o) { return RectTransform::Of(*o); }

  // A frame of nine slices, its border art at the interface's 3x.
  UIImage* Sliced(GameObject* o, const char* sprite, Color tint = Color::White()) {
    auto* img = o->AddComponent<UIImage>(qm::Sprite::FromPath(sprite), tint);
    img->type = UIImage::Type::Sliced;
    img->borderScale = 3;
    return img;
  }

  UIText* Label(GameObject* parent, const std::string& text, int size, Color colour, HAlign align, Vec2 pos, Vec2 box,
                bool bold = false) {
    GameObject* o = Node("Text", parent);
    Rect(o)->Anchor({0, 0}, pos, box);
    return Text(o, text, size, colour, align, bold);
  }

  // Text in the interface's look: an ink outline keeps it readable.
  UIText* Text(GameObject* o, const std::string& text, int size, Color colour, HAlign align, bool bold,
               float outline = 2) {
    auto* t = o->AddComponent<UIText>(text, size, colour);
    t->alignment = align;
    t->fontStyle = bold ? FontStyle::Bold : FontStyle::Normal;
    t->outline = outline;
    t->outlineColor = kInk;
    return t;
  }

  // Lays out one 280 x 84 panel with fixed offsets: portrait up to x 74, name and hearts from 82,
  // kills up to 216, spell icon from 218 to 274. The panel size repeats the cell size in Hud, so
  // change both together.
  void PlayerPanel(GameObject* grid, int i, int hearts, int kills, float cooldown) {
    GameObject* panel = Node("PlayerUI", grid);
    Rect(panel)->sizeDelta = {280, 84};
    Sliced(panel, "Sprites/Panel");

    GameObject* portrait = Node("Portrait", panel);
    Rect(portrait)->Anchor({0, 0}, {10, 10}, {64, 64});
    portrait->AddComponent<UIImage>(qm::Sprite::FromPath("Sprites/Wizard"), kPlayers[i].tint);

    Label(panel, kPlayers[i].name, 20, kPlayers[i].tint, HAlign::Left, {82, 8}, {120, 28}, i == 0);

    GameObject* row = Node("Hearts", panel);
    Rect(row)->Anchor({0, 0}, {82, 42}, {120, 32});
    auto* layout = row->AddComponent<GridLayout>();
    layout->cellSize = {36, 32};
    layout->spacing = {2, 0};
    // Three hearts are laid out whatever the count; `hearts` decides how many use frame 0. With 2
    // the frames are 0, 0, 1.
    for (int h = 0; h < 3; ++h) {
      GameObject* heart = Node("Heart", row);
      heart->AddComponent<UIImage>(qm::Sprite::FromPath("Sprites/Heart", h < hearts ? 0 : 1));
    }

    Label(panel, std::to_string(kills), 30, kCream, HAlign::Right, {186, 14}, {30, 56}, true);

    GameObject* icon = Node("SpellIcon", panel);
    Rect(icon)->Anchor({0, 0}, {218, 14}, {56, 56});
    icon->AddComponent<UIImage>(qm::Sprite::FromPath(i % 2 ? "Sprites/Frost" : "Sprites/Fireball"));
    GameObject* overlay = Node("SpellCooldown", icon);
    Rect(overlay)->Stretch();
    auto* cd = overlay->AddComponent<UIImage>();
    cd->color = Color(0.05f, 0.03f, 0.1f, 0.7f);
    cd->type = UIImage::Type::Filled;
    cd->fillMethod = i % 2 ? UIImage::FillMethod::Radial : UIImage::FillMethod::Vertical;
    // `cooldown` is the share of the icon that is shaded: 0.35 covers about a third, 0 leaves it
    // clear.
    cd->fillAmount = cooldown;
  }

  // The label is built without Text, which would put an ink outline around lettering that is
  // already ink. The button comes back with no click action attached.
  Button* MenuButton(GameObject* parent, const std::string& text, Color tint) {
    GameObject* o = Node("Button", parent);
    Rect(o)->sizeDelta = {260, 56};
    Sliced(o, "Sprites/ButtonFrame", tint);
    auto* b = o->AddComponent<Button>();
    GameObject* label = Node("Label", o);
    Rect(label)->Stretch(0, 0, 0, 6);
    auto* t = label->AddComponent<UIText>(text, 24, kInk);
    t->alignment = HAlign::Center;
    t->fontStyle = FontStyle::Bold;
    return b;
  }

  void Hud() {
    GameObject* root = Node("Canvas", nullptr);
    auto* canvas = root->AddComponent<Canvas>();
    // Sizes and offsets below are in units of this 1280 x 720 frame, with y measured down from the
    // top.
    canvas->referenceResolution = {1280, 720};

    GameObject* grid = Node("Panels", root);
    // Room for two columns and two rows: 2 x 280 + 12 = 572 across and 2 x 84 + 10 = 178 down.
    Rect(grid)->Anchor({0, 0}, {16, 16}, {580, 180});
    auto* g = grid->AddComponent<GridLayout>();
    g->cellSize = {280, 84};
    g->spacing = {12, 10};
    g->columns = 2;
    PlayerPanel(grid, 0, 3, 4, 0.35f);
    PlayerPanel(grid, 1, 2, 3, 0.6f);
    PlayerPanel(grid, 2, 1, 1, 0);
    PlayerPanel(grid, 3, 3, 0, 0.85f);

    GameObject* header = Node("Header", root);
    // The shift of 60 keeps the clock clear of the panels: 180 wide around x 700, it starts at
    // 610, while the second column ends at 588. Without the shift it would start at 550.
    Rect(header)->Anchor({0.5f, 0}, {60, 18}, {180, 50});
    Text(header, "1:24", 40, kGold, HAlign::Center, true, 3);

    // The settings card on the right: a vertical stack of every control.
    GameObject* card = Node("Settings", root);
    Rect(card)->Anchor({1, 0}, {-16, 16}, {300, 360});
    Sliced(card, "Sprites/Panel");
    // Children stack in creation order, so reordering the blocks below reorders the card. Their
    // heights add up to 266; six gaps of 8 and 32 of padding make that 346 of the card's 360.
    auto* stack = card->AddComponent<VerticalLayout>();
    stack->padding = {20, 16, 20, 16};
    stack->spacing = 8;
    stack->controlChildWidth = true;

    GameObject* title = Node("Title", card);
    Rect(title)->sizeDelta = {260, 34};
    Text(title, "Room", 28, kCream, HAlign::Center, true);

    GameObject* fieldObj = Node("RoomCode", card);
    Rect(fieldObj)->sizeDelta = {260, 52};
    Sliced(fieldObj, "Sprites/Field");
    auto* field = fieldObj->AddComponent<InputField>();
    field->SetCharacterLimit(5);
    field->SetText("QM7X2");
    field->fontSize = 26;
    field->bold = true;
    field->textColor = kGold;
    field->placeholder = "Room code";
    field->Focus();

    GameObject* volLabel = Node("VolumeLabel", card);
    Rect(volLabel)->sizeDelta = {260, 28};
    Text(volLabel, "Volume", 20, kCream, HAlign::Left, false);

    GameObject* sliderObj = Node("Volume", card);
    Rect(sliderObj)->sizeDelta = {260, 36};
    auto* slider = sliderObj->AddComponent<Slider>();
    slider->SetValue(0.7f);
    slider->handleSprite = qm::Sprite::FromPath("Sprites/Knob");
    slider->handleColor = Color::White();
    slider->trackSprite = qm::Sprite::FromPath("Sprites/Field");
    slider->trackColor = Color::White();
    slider->fillColor = kGold;
    slider->trackHeight = 16;
    slider->handleSize = 32;

    // With the spacing of 8 on both sides, this empty row leaves 20 between the slider and the
    // buttons instead of 8.
    GameObject* gap = Node("Gap", card);
    Rect(gap)->sizeDelta = {260, 4};
    MenuButton(card, "Start match", kGold);
    MenuButton(card, "Leave", Color::FromBytes(190, 170, 220));

    // A hint along the bottom, as a status line.
    GameObject* hint = Node("Hint", root);
    Rect(hint)->Anchor({0.5f, 1}, {0, -14}, {900, 30});
    Text(hint, "Arrows run  -  Space jumps  -  X casts the spell you hold", 18, kCream, HAlign::Center, false);
  }

  int sprites = 0;

 private:
  World& w_;
  std::shared_ptr<AnimatorController> controller_;
};

}  // namespace

int BuildRenderDemo(World& world) {
  World::Scope scope(world);
  Builder b(world);
  GameObject* cam = world.CreateObject("Camera");
  auto* camera = cam->AddComponent<Camera>();
  camera->orthographicSize = kCameraSize;
  b.Sky();
  b.Ground();
  b.Actors();
  b.Hud();
  // Comes to 99: 41 from Sky, 50 from Ground and 8 from Actors. Hud adds none.
  return b.sprites;
}

}  // namespace qm::tool
