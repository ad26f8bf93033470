/*
 * Builds the match HUD as a tree of objects under one canvas: the status panels, the text lines
 * for header, centre, kill feed, respawn and scoreboard, the quit control and the touch controls.
 * BuildHud first puts GameUI, HudLayout and HudFeed on the root, then creates the widgets and
 * hands these components references to the ones they drive. From then on texts, positions and
 * visibility change through those references. Several positions given here are therefore only
 * starting values, which HudLayout replaces once it arranges the canvas.
 */
#include <string>

#include "app/game/GameContent.h"
#include "app/game/HudFeed.h"
#include "app/game/HudLayout.h"
#include "app/game/MatchContent.h"
#include "match/GameUI.h"
#include "match/PlayerManager.h"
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

// The player id, 0 to 3, is the index into GameUI's playerUIs, HudFeed::panels and
// HudLayout::panels alike, so the three lists must keep the same order.
constexpr int kPanels = 4;
constexpr Vec2 kPanelSize = HudLayout::kPanelSize;
// Hearts are 26 wide and start 30 apart, which leaves a gap of 4 between neighbours.
constexpr float kHeartSize = 26, kHeartStep = 30;
const Color kInk = Color::FromBytes(20, 14, 32);
const Color kCream = Color::FromBytes(255, 244, 220);
const Color kGold = Color::FromBytes(255, 201, 74);

// Positions count from the anchor with y running down: {0, 0} is the parent's top left, {1, 1} its
// bottom right. An offset from a right or bottom anchor is therefore negative to stay inside the
// parent.
GameObject* Node(World& w, const char* name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size) {
  GameObject* o = w.CreateObject(name, parent);
  RectTransform::Of(*o)->Anchor(anchor, pos, size);
  return o;
}

// The text starts empty, for the caller or a component to fill. The outline is ink-coloured, so it
// suits light text; a label written in ink itself has to switch it off.
UIText* Label(World& w, const char* name, GameObject* parent, Vec2 anchor, Vec2 pos, Vec2 size, int fontSize, Color c,
              HAlign align) {
  auto* t = Node(w, name, parent, anchor, pos, size)->AddComponent<UIText>("", fontSize, c);
  t->alignment = align;
  t->outline = 2;
  t->outlineColor = kInk;
  return t;
}

// Builds the panel of one player id and wires its parts to the PlayerUI on it, while the name
// label and the "You" mark go to HudFeed through `named`. `hearts` is the number of slots, the
// content's maxHp.
GameObject* BuildPanel(World& w, GameObject* canvas, int id, Color colour, int hearts, HudFeed::Panel& named) {
  std::string name = "PlayerUI " + std::to_string(id);
  // placed by HudLayout
  GameObject* panel = Node(w, name.c_str(), canvas, {0, 0}, {0, 0}, kPanelSize);
  auto* frame = panel->AddComponent<UIImage>(Sprite::FromPath("Sprites/UI/PanelFrame"));
  frame->type = UIImage::Type::Sliced;
  frame->raycastTarget = false;
  GameObject* band = w.CreateObject("Colour", panel);
  // Leaves a strip 8 units wide at the panel's left edge: 232 wide, less 5 on the left and 232 -
  // 13 = 219 on the right.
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
  // No part of the icon is veiled until a cooldown sets the fill.
  cd->fillAmount = 0;
  cd->raycastTarget = false;
  ui->spellCooldown = cd;

  // Empty slots behind, full hearts in front: a shake jiggles the full ones.
  Vec2 rowPos{92, 12}, rowSize{kHeartStep * static_cast<float>(hearts), kHeartSize};
  // With 3 hearts the row is 90 wide and the hearts start at 0, 30 and 60. Slots and hearts share
  // position and size, so an empty slot shows exactly where a full heart is missing.
  GameObject* slots = Node(w, "HeartSlots", panel, {0, 0}, rowPos, rowSize);
  GameObject* row = Node(w, "Hearts", panel, {0, 0}, rowPos, rowSize);
  for (int h = 0; h < hearts; ++h) {
    Vec2 at{kHeartStep * static_cast<float>(h), 0};
    Node(w, "Slot", slots, {0, 0}, at, {kHeartSize, kHeartSize})
        ->AddComponent<UIImage>(Sprite::FromPath("Sprites/UI/HeartEmpty"))->raycastTarget = false;
    GameObject* heart = Node(w, "Heart", row, {0, 0}, at, {kHeartSize, kHeartSize});
    heart->AddComponent<UIImage>(Sprite::FromPath("Sprites/UI/Heart"))->raycastTarget = false;
    // Added from left to right, so the index in this list is the heart's place in the row.
    ui->hearts.emplace_back(heart);
  }
  Label(w, "KillsLabel", panel, {0, 0}, {92, 44}, {60, 30}, 18, kCream, HAlign::Left)->text = "Kills";
  UIText* score = Label(w, "Score", panel, {0, 0}, {150, 40}, {70, 36}, 28, kGold, HAlign::Left);
  score->fontStyle = FontStyle::Bold;
  score->text = "0";
  ui->scoreText = score;
  // The player's name along the bottom; the local player's panel says so.
  named.name = Label(w, "Name", panel, {0, 0}, {18, 78}, {kPanelSize.x - 36 - 50, 24}, 18, kCream, HAlign::Left);
  // The name ends at 18 + 146 = 164 and this mark covers 174 to 218 of the panel's 232 units, so a
  // change to one width has to respect the other.
  GameObject* you = Node(w, "You", panel, {1, 0}, {-14, 76}, {44, 26});
  you->AddComponent<UIImage>(Sprite(), kGold)->raycastTarget = false;
  UIText* youText = Label(w, "Text", you, {0, 0}, {0, 0}, {44, 26}, 16, kInk, HAlign::Center);
  // Replaces the fixed rectangle that Label set, so the text fills its box even if the box changes
  // size.
  RectTransform::Of(youText->gameObject())->Stretch();
  youText->text = HudFeed::kYouMark;
  youText->fontStyle = FontStyle::Bold;
  youText->outline = 0;
  // Hidden until HudFeed learns, when the player is initialized, whether this panel is the local
  // player's.
  you->SetActive(false);
  named.youMark = you;
  // Over the hearts and kills while the player's link is lost.
  GameObject* away = Node(w, "Reconnecting", panel, {0, 0}, {88, 8}, {kPanelSize.x - 100, 66});
  away->AddComponent<UIImage>(Sprite(), Color(0.08f, 0.05f, 0.14f, 0.85f))->raycastTarget = false;
  UIText* awayText = Label(w, "Text", away, {0, 0}, {0, 0}, {kPanelSize.x - 100, 66}, 19, kCream, HAlign::Center);
  RectTransform::Of(awayText->gameObject())->Stretch();
  awayText->fontStyle = FontStyle::Bold;
  away->SetActive(false);
  ui->reconnecting = away;
  ui->reconnectingText = awayText;
  return panel;
}

// Pairs a Button, which reports the pointer, with a MobileButton, which turns press and release
// into the given control. Both events are needed, since a control such as moving left lasts as
// long as it is held.
void BuildTouchControl(World& w, GameObject* canvas, MobileControl control, Vec2 anchor, Vec2 pos, const char* icon) {
  constexpr float s = HudLayout::kTouchSize;
  GameObject* o = Node(w, "Touch", canvas, anchor, pos, {s, s});
  auto* bg = o->AddComponent<UIImage>(Sprite::FromPath("Sprites/UI/Button"), Color(1, 1, 1, 0.55f));
  bg->type = UIImage::Type::Sliced;
  auto* button = o->AddComponent<Button>();
  auto* mb = o->AddComponent<MobileButton>();
  mb->control = control;
  // The captured pointer is a component of the same object as the button that calls it.
  button->onPointerDown.Subscribe([mb] { mb->OnButtonDown(); });
  button->onPointerUp.Subscribe([mb] { mb->OnButtonUp(); });
  GameObject* glyph = w.CreateObject("Icon", o);
  RectTransform::Of(*glyph)->Stretch(20, 18, 20, 22);
  auto* g = glyph->AddComponent<UIImage>(Sprite::FromPath(icon));
  g->preserveAspect = true;
  // The glyph lies over the button and must let the press through to it.
  g->raycastTarget = false;
}

// Leaves the match and the room (PlayerManager::quitgame); thumb-sized, in
// the corner the panels leave free.
GameObject* BuildQuit(World& w, GameObject* canvas) {
  constexpr float s = HudLayout::kQuitSize, m = HudLayout::kMargin;
  GameObject* o = Node(w, "Quit", canvas, {1, 0}, {-m, m}, {s, s});
  auto* bg = o->AddComponent<UIImage>(Sprite::FromPath("Sprites/UI/Button"), Color(1, 1, 1, 0.8f));
  bg->type = UIImage::Type::Sliced;
  auto* button = o->AddComponent<Button>();
  // The manager is looked up at the click rather than captured, so a click without one does
  // nothing.
  button->onClick.Subscribe([] {
    if (PlayerManager* pm = PlayerManager::inst) pm->quitgame();
  });
  GameObject* glyph = w.CreateObject("Icon", o);
  RectTransform::Of(*glyph)->Stretch(10, 8, 10, 12);
  auto* g = glyph->AddComponent<UIImage>(Sprite::FromPath("Sprites/UI/QuitIcon"));
  g->preserveAspect = true;
  g->raycastTarget = false;
  return o;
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
  auto* feed = root->AddComponent<HudFeed>();
  {
    // Sized before the loop, because BuildPanel writes through a reference to an element; growing
    // the vector while building would move the elements.
    feed->panels.resize(kPanels);
    for (int i = 0; i < kPanels; ++i) {
      // A player without a colour in the content gets white: with two colours listed, panels 2 and
      // 3 are white.
      Color c = i < static_cast<int>(v.panelColours.size()) ? v.panelColours[static_cast<std::size_t>(i)] : Color::White();
      hud->playerUIs.emplace_back(BuildPanel(w, root, i, c, v.maxHp, feed->panels[static_cast<std::size_t>(i)]));
    }
    UIText* header = Label(w, "HeaderText", root, {0.5f, 0}, {0, 14}, {HudLayout::kHeaderWidth, 64}, 44, kCream, HAlign::Center);
    header->fontStyle = FontStyle::Bold;
    hud->headerText = header;
    UIText* center = Label(w, "CenterText", root, {0.5f, 0.5f}, {0, -60}, {HudLayout::kCenterWidth, 140},
                           HudLayout::kCenterFont, kGold, HAlign::Center);
    center->fontStyle = FontStyle::Bold;
    center->outline = 4;
    hud->centerText = center;
    // The object is inactive but stays referenced, so the line can be switched on later without
    // being created anew.
    center->gameObject().SetActive(false);
    // Takes a copy of the list, so it has to come after the loop that fills it.
    layout->panels = hud->playerUIs;
    layout->header = &header->gameObject();
    layout->center = center;
    layout->quit = BuildQuit(w, root);

    // Under the HUD's top band (HudLayout moves it there).
    UIText* kills = Label(w, "KillFeed", root, {0.5f, 0}, {0, 0}, {520, 84}, 22, kCream, HAlign::Center);
    // Lines hang from the top edge, so the first keeps its place just under the band however many
    // follow.
    kills->verticalAlignment = VAlign::Top;
    feed->killFeed = kills;
    layout->killFeed = &kills->gameObject();
    UIText* respawn = Label(w, "RespawnText", root, {0.5f, 0.5f}, {0, 40}, {600, 56}, 40, kCream, HAlign::Center);
    respawn->fontStyle = FontStyle::Bold;
    feed->respawnText = respawn;
    UIText* board = Label(w, "Scoreboard", root, {0.5f, 0.5f}, {0, 120}, {600, 180}, 32, kCream, HAlign::Center);
    board->verticalAlignment = VAlign::Top;
    feed->scoreboard = board;
    board->gameObject().SetActive(false);

    // Come on at the first touch of the screen (or from the start).
    GameObject* touch = w.CreateObject("TouchControls", root);
    RectTransform::Of(*touch)->Stretch();
    constexpr float s = HudLayout::kTouchSize, m = HudLayout::kTouchMargin;
    BuildTouchControl(w, touch, MobileControl::MoveLeft, {0, 1}, {m, -m}, "Sprites/UI/ArrowLeft");
    // The second control starts at 2 * 24 + 112 - 8 = 152. The first ends at 136, which leaves 16
    // between them; the right-hand pair mirrors this.
    BuildTouchControl(w, touch, MobileControl::MoveRight, {0, 1}, {2 * m + s - 8, -m}, "Sprites/UI/ArrowRight");
    BuildTouchControl(w, touch, MobileControl::Attack, {1, 1}, {-(2 * m + s - 8), -m}, "Sprites/UI/CastIcon");
    BuildTouchControl(w, touch, MobileControl::Jump, {1, 1}, {-m, -m}, "Sprites/UI/JumpIcon");
    layout->touchControls = touch;
    // The group is left active either way: HudLayout::Start shows or hides it by enabling its UI
    // components.
    layout->touchFromStart = touchControls;
  }
}

}  // namespace qm
