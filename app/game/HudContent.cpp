#include <string>

#include "app/game/GameContent.h"
#include "app/game/HudLayout.h"
#include "app/game/MatchContent.h"
#include "match/GameUI.h"
#include "platform/engine/World.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIText.h"
#include "player/MobileButton.h"
#include "player/PlayerUI.h"

namespace qm {

namespace {

constexpr int kPanels = 4;
constexpr Vec2 kPanelSize = HudLayout::kPanelSize;
constexpr float kHeartSize = 26, kHeartStep = 30;
const Color kInk = Color::FromBytes(20, 14, 32);
const Color kCream = Color::FromBytes(255, 244, 220);
const Color kGold = Color::FromBytes(255, 201, 74);

GameObject* Node(World& w, const char* name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size) {
  GameObject* o = w.CreateObject(name, parent);
  RectTransform::Of(*o)->Anchor(anchor, pos, size);
  return o;
}

UIText* Label(World& w, const char* name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, int fontSize, Color c,
              HAlign align) {
  auto* t = Node(w, name, parent, anchor, pos, size)->AddComponent<UIText>("", fontSize, c);
  t->alignment = align;
  t->outline = 2;
  t->outlineColor = kInk;
  return t;
}

GameObject* BuildPanel(World& w, GameObject* canvas, int id, Color colour, int hearts) {
  std::string name = "PlayerUI " + std::to_string(id);
  // placed by HudLayout
  GameObject* panel = Node(w, name.c_str(), canvas, {0, 0}, {0, 0}, kPanelSize);
  auto* frame = panel->AddComponent<UIImage>(Sprite::FromPath("Sprites/UI/PanelFrame"));
  frame->type = UIImage::Type::Sliced;
  frame->raycastTarget = false;
  GameObject* band = w.CreateObject("Colour", panel);
  RectTransform::Of(*band)->Stretch(5, 5, kPanelSize.x - 13, 5);
  band->AddComponent<UIImage>(Sprite(), colour)->raycastTarget = false;

  auto* ui = panel->AddComponent<PlayerUI>();
  ui->id = id;
  ui->playerColor = colour;

  GameObject* icon = Node(w, "SpellIcon", panel, {0, 0}, {18, 10}, {64, 64});
  ui->spellIcon = icon->AddComponent<UIImage>();
  ui->spellIcon->preserveAspect = true;
  ui->spellIcon->raycastTarget = false;
  GameObject* overlay = w.CreateObject("Cooldown", icon);
  RectTransform::Of(*overlay)->Stretch();
  auto* cd = overlay->AddComponent<UIImage>(Sprite(), Color(0.05f, 0.03f, 0.1f, 0.5f));
  cd->type = UIImage::Type::Filled;
  cd->fillMethod = UIImage::FillMethod::Radial;
  cd->fillAmount = 0;
  cd->raycastTarget = false;
  ui->spellCooldown = cd;

  // Empty slots behind, full hearts in front: a shake jiggles the full ones.
  Vec2 rowPos{92, 12}, rowSize{kHeartStep * static_cast<float>(hearts), kHeartSize};
  GameObject* slots = Node(w, "HeartSlots", panel, {0, 0}, rowPos, rowSize);
  GameObject* row = Node(w, "Hearts", panel, {0, 0}, rowPos, rowSize);
  for (int h = 0; h < hearts; ++h) {
    Vec2 at{kHeartStep * static_cast<float>(h), 0};
    Node(w, "Slot", slots, {0, 0}, at, {kHeartSize, kHeartSize})
        ->AddComponent<UIImage>(Sprite::FromPath("Sprites/UI/HeartEmpty"))->raycastTarget = false;
    GameObject* heart = Node(w, "Heart", row, {0, 0}, at, {kHeartSize, kHeartSize});
    heart->AddComponent<UIImage>(Sprite::FromPath("Sprites/UI/Heart"))->raycastTarget = false;
    ui->hearts.emplace_back(heart);
  }
  Label(w, "KillsLabel", panel, {0, 0}, {92, 44}, {60, 30}, 18, kCream, HAlign::Left)->text = "Kills";
  UIText* score = Label(w, "Score", panel, {0, 0}, {150, 40}, {70, 36}, 28, kGold, HAlign::Left);
  score->fontStyle = FontStyle::Bold;
  score->text = "0";
  ui->scoreText = score;
  return panel;
}

void BuildTouchControl(World& w, GameObject* canvas, MobileControl control, Vec2 anchor, Vec2 pos, const char* icon) {
  GameObject* o = Node(w, "Touch", canvas, anchor, pos, {112, 112});
  auto* bg = o->AddComponent<UIImage>(Sprite::FromPath("Sprites/UI/Button"), Color(1, 1, 1, 0.55f));
  bg->type = UIImage::Type::Sliced;
  auto* button = o->AddComponent<Button>();
  auto* mb = o->AddComponent<MobileButton>();
  mb->control = control;
  button->onPointerDown.Subscribe([mb] { mb->OnButtonDown(); });
  button->onPointerUp.Subscribe([mb] { mb->OnButtonUp(); });
  GameObject* glyph = w.CreateObject("Icon", o);
  RectTransform::Of(*glyph)->Stretch(20, 18, 20, 22);
  auto* g = glyph->AddComponent<UIImage>(Sprite::FromPath(icon));
  g->preserveAspect = true;
  g->raycastTarget = false;
}

}  // namespace

void BuildHud(World& w, const GameContent& content, bool touchControls) {
  const GameValues& v = content.values;
  GameObject* root = w.CreateObject("HUD");
  auto* canvas = root->AddComponent<Canvas>();
  canvas->sortingOrder = 10;
  // Scenes are built inside a World::Construction: GameUI and the panels
  // wake after the whole HUD (and the managers made before it) is in place.
  auto* hud = root->AddComponent<GameUI>();
  auto* layout = root->AddComponent<HudLayout>();
  layout->canvas = canvas;
  {
    for (int i = 0; i < kPanels; ++i) {
      Color c = i < static_cast<int>(v.panelColours.size()) ? v.panelColours[static_cast<std::size_t>(i)] : Color::White();
      hud->playerUIs.emplace_back(BuildPanel(w, root, i, c, v.maxHp));
    }
    UIText* header = Label(w, "HeaderText", root, {0.5f, 0}, {0, 14}, {HudLayout::kHeaderWidth, 64}, 44, kCream, HAlign::Center);
    header->fontStyle = FontStyle::Bold;
    hud->headerText = header;
    UIText* center = Label(w, "CenterText", root, {0.5f, 0.5f}, {0, -60}, {HudLayout::kCenterWidth, 140},
                           HudLayout::kCenterFont, kGold, HAlign::Center);
    center->fontStyle = FontStyle::Bold;
    center->outline = 4;
    hud->centerText = center;
    center->gameObject().SetActive(false);
    layout->panels = hud->playerUIs;
    layout->header = &header->gameObject();
    layout->center = center;

    if (touchControls) {
      BuildTouchControl(w, root, MobileControl::MoveLeft, {0, 1}, {24, -24}, "Sprites/UI/ArrowLeft");
      BuildTouchControl(w, root, MobileControl::MoveRight, {0, 1}, {152, -24}, "Sprites/UI/ArrowRight");
      BuildTouchControl(w, root, MobileControl::Attack, {1, 1}, {-152, -24}, "Sprites/UI/CastIcon");
      BuildTouchControl(w, root, MobileControl::Jump, {1, 1}, {-24, -24}, "Sprites/UI/JumpIcon");
    }
  }
}

}  // namespace qm
