/*
 * Builds the menu's object tree in code: scenery in world space, then one interface object
 * carrying the canvas, MenuUI and the screen controllers. BuildMenuInterface creates the
 * components first, then the empty screen roots, and passes both to one build function per screen.
 * Those functions create the controls through Builder, store them in the controllers' fields and
 * subscribe their events to controller methods, so afterwards a press runs from the control to its
 * controller. The handlers capture raw controller pointers, so the controllers must outlive the
 * controls that call them. The five screens end hidden, and MenuUI::Start shows the first one.
 */
#include "menu/MenuScene.h"

#include <array>
#include <optional>
#include <string>

#include "menu/CanvasFit.h"
#include "menu/ConnectScreen.h"
#include "menu/GameSettingsScreen.h"
#include "menu/LobbyScreen.h"
#include "menu/MenuUI.h"
#include "menu/ScreenAnimator.h"
#include "menu/SettingsScreen.h"
#include "net/NetCatalogue.h"
#include "platform/audio/AudioSource.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/resources/Resources.h"
#include "platform/render/Camera.h"
#include "platform/render/Picture.h"
#include "platform/render/PictureLoader.h"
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
#include "presentation/AudioManager.h"
#include "presentation/BackdropFill.h"
#include "presentation/BackgroundObjectMover.h"
#include "presentation/UIButton.h"
#include "services/interstitalads.h"
#include "services/sharecode.h"

namespace qm {

namespace menuscene {
namespace {
// Both arrays have static storage, so the spans handed out below stay valid for the whole program.
// Their values end up in button labels, in object names such as K5 and T120 and in the calls to
// the settings screen, and both button rows are laid out for four entries.
constexpr std::array<std::int32_t, 4> kKills{3, 5, 10, 20};
constexpr std::array<std::int32_t, 4> kTimes{60, 120, 180, 300};
}  // namespace
std::span<const std::int32_t> KillTargets() { return kKills; }
std::span<const std::int32_t> TimeLimits() { return kTimes; }
}  // namespace menuscene

namespace {

// The menu column: every screen is laid out in this area, which the
// canvas keeps whole on any screen shape (see CanvasFit).
constexpr float kColumnW = 600, kColumnH = 900;
// The canvas's reference size. The 600 by 900 column centred in it leaves 20 units at either side
// and 30 above and below.
const Vec2 kReference{640, 960};

const Color kInk = Color::FromBytes(27, 19, 38);
const Color kCream = Color::FromBytes(255, 244, 220);
const Color kGold = Color::FromBytes(255, 201, 74);
const Color kLilac = Color::FromBytes(200, 184, 240);
const Color kError = Color::FromBytes(255, 110, 100);

// The sky picture's rows, top to bottom, spread over the sky's height.
constexpr const char* kSkyPicture = "Sprites/Sky";
// Half the sky's height in world units. The camera shows 5.625 units above and below its centre,
// so 7 leaves 1.375 spare at the top and at the bottom.
constexpr float kSkyHalfHeight = 7;
constexpr float kSkyReachX = 64;

// Picture folder names, indexed by lobby slot. The array is sized by kPlayerSlots, so a larger
// count without new names would leave null pointers here, which the path strings built from these
// names cannot take.
const char* const kLooks[menuscene::kPlayerSlots] = {"Crimson", "Azure", "Emerald", "Amber"};

// Shorthand for creating objects in one world. It owns nothing: it keeps a reference to the world,
// and the pointers it returns lead to objects created there. Vertical offsets in the interface
// grow downwards, so a negative one lifts an element that is anchored to a bottom edge.
class Builder {
 public:
  explicit Builder(World& w) : w_(w) {}

  GameObject* Element(const std::string& name, GameObject* parent) {
    GameObject* o = w_.CreateObject(name, parent);
    RectTransform::Of(*o);
    return o;
  }
  // Hangs an element from the middle of the parent's top edge. The distance from there down to the
  // element's own top edge is given by top, and x shifts it from the centre line: top 34 with a
  // height of 64 fills 34 to 98.
  GameObject* At(const std::string& name, GameObject* parent, float top, Vec2 size, float x = 0) {
    GameObject* o = Element(name, parent);
    RectTransform::Of(*o)->Anchor({0.5f, 0}, {x, top}, size);
    return o;
  }

  UIText* Text(GameObject* o, const std::string& text, int size, Color color, bool bold = false,
               HAlign align = HAlign::Center) {
    auto* t = o->AddComponent<UIText>(text, size, color);
    t->fontStyle = bold ? FontStyle::Bold : FontStyle::Normal;
    t->alignment = align;
    // Text of size 40 and up gets the thicker outline: a title of 54 gets 3, a caption of 28 gets
    // 2. The start screen's title replaces its 3 afterwards.
    t->outline = size >= 40 ? 3.0f : 2.0f;
    t->outlineColor = kInk;
    return t;
  }
  UIText* Label(const std::string& name, GameObject* parent, float top, Vec2 size, const std::string& text, int font,
                Color color, bool bold = false) {
    return Text(At(name, parent, top, size), text, font, color, bold);
  }

  UIImage* Panel(GameObject* o, const char* sprite = "Sprites/UI/PanelFrame", float border = 5) {
    auto* img = o->AddComponent<UIImage>(Sprite::FromPath(sprite));
    img->type = UIImage::Type::Sliced;
    img->borderScale = border;
    return img;
  }

  // A violet slab with its label; the press feedback and sounds come with it.
  Button* MakeButton(GameObject* o, const std::string& label, int font) {
    auto* img = o->AddComponent<UIImage>(Sprite::FromPath("Sprites/UI/Button"));
    img->type = UIImage::Type::Sliced;
    img->borderScale = 4;
    auto* b = o->AddComponent<Button>();
    o->AddComponent<UIButton>();
    GameObject* text = Element("Label", o);
    // The margin under the label is 10 against 4 above it, which lifts the label's middle 3 units
    // over the middle of the button.
    RectTransform::Of(*text)->Stretch(8, 4, 8, 10);
    Text(text, label, font, kCream, true);
    return b;
  }
  Button* ButtonAt(const std::string& name, GameObject* parent, float top, Vec2 size, const std::string& label,
                   int font = 36, float x = 0) {
    return MakeButton(At(name, parent, top, size, x), label, font);
  }
  // For a parent with a layout component: no position is set, because the layout places its
  // children.
  Button* ButtonIn(const std::string& name, GameObject* layout, Vec2 size, const std::string& label, int font = 36) {
    GameObject* o = Element(name, layout);
    RectTransform::Of(*o)->sizeDelta = size;
    return MakeButton(o, label, font);
  }

  // A screen's root. The five roots share one centred rectangle, so changing screens comes down to
  // activating another root. The start screen is the one that goes without the panel frame.
  GameObject* Screen(const std::string& name, GameObject* canvas, bool panel) {
    GameObject* o = Element(name, canvas);
    RectTransform::Of(*o)->Anchor({0.5f, 0.5f}, {0, 0}, {kColumnW, kColumnH});
    if (panel) Panel(o);
    return o;
  }

  InputField* Field(GameObject* o, int font, const std::string& placeholder) {
    auto* img = o->AddComponent<UIImage>(Sprite::FromPath("Sprites/Field"));
    img->type = UIImage::Type::Sliced;
    img->borderScale = 4;
    auto* f = o->AddComponent<InputField>();
    f->fontSize = font;
    f->bold = true;
    f->textColor = kCream;
    f->placeholder = placeholder;
    f->paddingX = 22;
    return f;
  }

  // These objects get no parent, so they stand in the world before the camera and not in the
  // canvas. A negative scale.x mirrors the picture, and a higher order is drawn in front. The
  // object is named after its path, so copies share one name.
  SpriteRenderer* WorldSprite(const std::string& path, Vec3 pos, Vec2 scale, Color tint, int order) {
    GameObject* o = w_.CreateObject(path);
    o->transform.SetLocalPosition(pos);
    o->transform.SetLocalScale({scale.x, scale.y, 1});
    return o->AddComponent<SpriteRenderer>(Sprite::FromPath(path), tint, order);
  }

  // The dusk sky's colours, one band per row of its picture, on-screen part
  // only: stretched as a sprite, the whole picture would be scaled every
  // frame (about 100 ms a frame on an upright phone). It reaches far past
  // the widest screen; the camera never moves and its view is 11.25 high.
  void Sky() {
    const Resources* configured = w_.GetService<Resources>();
    const std::string root = configured ? configured->Root() : Resources::DefaultRoot();
    // This text is what gets logged when Resolve finds no file, since LoadFile is not called then.
    // LoadFile takes its address to give a reason of its own.
    std::string error = "it cannot be found";
    std::optional<Picture> pic;
    if (std::optional<std::string> file = PictureLoader::Resolve(root, kSkyPicture)) pic = PictureLoader::LoadFile(*file, &error);
    // Checked before the object is created, so a failure leaves no half-made sky, just the
    // camera's background colour, and the rest of the menu is still built. A width above zero is
    // also what makes column 0 readable below.
    if (!pic || pic->width <= 0) {
      w_.GetLog().Error(std::string("The menu's sky '") + kSkyPicture + "' cannot be loaded: " + error + ".");
      return;
    }
    auto* sky = w_.CreateObject("Sky")->AddComponent<BackdropFill>();
    sky->sortingOrder = -100;
    sky->min = {-kSkyReachX, -kSkyHalfHeight};
    sky->max = {kSkyReachX, kSkyHalfHeight};
    // One colour per picture row, taken from its leftmost pixel, so changes across a row are
    // ignored. Row 0 becomes the first band, at the top. A picture of 140 rows would give bands
    // 0.1 units high over the 14 unit span.
    for (int y = 0; y < pic->height; ++y) {
      const Color32 c = pic->At(0, y);
      sky->bands.push_back(Color::FromBytes(c.r, c.g, c.b));
    }
  }

  // Dusk over the hills, stars, the moon and slow clouds behind the menu.
  void Background() {
    // The scenery uses negative sorting orders, from back to front: sky -100, stars -95, moon -94,
    // clouds -92, far hills -90, near hills -85. The clouds therefore pass in front of the moon
    // and behind both rows of hills.
    GameObject* cam = w_.CreateObject("Main Camera");
    cam->transform.SetPosition({0, 0, -10});
    auto* camera = cam->AddComponent<Camera>();
    camera->orthographicSize = 5.625f;
    camera->backgroundColor = Color::FromBytes(22, 16, 48);
    Sky();
    Random& rnd = w_.GetRandom();
    for (int i = 0; i < 40; ++i) {
      // Picked ahead of the position because the height also sets the brightness: alpha is 0.3 +
      // 0.12 * y, so a star at -0.5 gets 0.24 and one at 5.5 gets 0.96. A wider range of heights
      // would need another factor to keep alpha within 0 to 1.
      const float y = rnd.Range(-0.5f, 5.5f);
      WorldSprite("Sprites/Star", {rnd.Range(-13.0f, 13.0f), y, 0}, {1, 1}, Color(1, 0.95f, 0.85f, 0.3f + 0.12f * y), -95);
    }
    WorldSprite("Sprites/Moon", {6.4f, 3.7f, 0}, {1.6f, 1.6f}, Color::White(), -94);
    const Color far = Color::FromBytes(92, 56, 118), near = Color::FromBytes(52, 32, 78);
    // Six copies 6 units apart, from x -15 to 15, with every second one mirrored to break up the
    // repeat.
    for (int i = 0; i < 6; ++i)
      WorldSprite("Sprites/Mountains", {-15.0f + i * 6.0f, -4.4f, 0}, {i % 2 ? -1.0f : 1.0f, 1.3f}, far, -90);
    // The near row starts 2 units further right, running from -13 to 17, and mirrors the copies
    // that the far row leaves plain, so the two outlines do not repeat each other.
    for (int i = 0; i < 6; ++i)
      WorldSprite("Sprites/Mountains", {-13.0f + i * 6.0f, -5.4f, 0}, {i % 2 ? 1.0f : -1.0f, 1.0f}, near, -85);
    struct Drift {
      Vec3 from;
      float scale, speed;
      Color tint;
    };
    const Drift clouds[] = {
        {{-12, 2.2f, 0}, 1.6f, 0.35f, Color(0.78f, 0.66f, 0.95f, 0.75f)},
        {{-6, 3.6f, 0}, 1.2f, 0.22f, Color(1, 0.72f, 0.78f, 0.8f)},
        {{-16, 0.6f, 0}, 1.0f, 0.5f, Color(1, 0.72f, 0.78f, 0.65f)},
    };
    for (const Drift& d : clouds) {
      SpriteRenderer* s = WorldSprite("Sprites/Cloud", d.from, {d.scale, d.scale}, d.tint, -92);
      auto* mover = s->gameObject().AddComponent<BackgroundObjectMover>();
      mover->speed = d.speed;
      mover->dir = {1, 0, 0};
      // The time it takes to drift 28 units at the cloud's own speed: 80 s at 0.35, 56 s at 0.5.
      // Dividing by the speed gives the three clouds the same distance, and it needs a speed other
      // than zero.
      mover->resetTime = 28 / d.speed;
    }
  }

  World& w_;
};

// The guard lets the menu be built more than once in a world without registering the name twice.
// The template function runs later, on an object it is given, so it makes its own Builder from
// that object's world and captures nothing. The label starts out empty.
void RegisterMapButton(World& w) {
  if (w.HasTemplate(menuscene::kMapButtonTemplate)) return;
  w.RegisterTemplate(menuscene::kMapButtonTemplate, [](GameObject& o) {
    Builder b(o.world());
    RectTransform::Of(o)->sizeDelta = {270, 76};
    b.MakeButton(&o, "", 32);
  });
}

void BuildStart(Builder& b, GameObject* root, MenuUI* menu) {
  UIText* title = b.Label("Title", root, 70, {kColumnW, 120}, "QUILLMARCH", 74, kGold, true);
  title->outline = 5;
  b.Label("Tagline", root, 190, {kColumnW, 40}, "Duel your friends with spells", 30, kLilac);
  GameObject* wizards = b.At("Wizards", root, 250, {4 * 110.0f, 110});
  auto* row = wizards->AddComponent<GridLayout>();
  row->cellSize = {110, 110};
  row->columns = 4;
  for (const char* look : kLooks) {
    GameObject* o = b.Element(look, wizards);
    auto* img = o->AddComponent<UIImage>(Sprite::FromPath(std::string("Sprites/Wizards/") + look + "/Idle"));
    img->preserveAspect = true;
    img->raycastTarget = false;
  }
  // Five buttons go into this column, but Create and Lobby take turns, so it is sized for four: 4
  // * 92 + 3 * 22 = 434 units, from 400 down to 834 of the screen's 900.
  GameObject* buttons = b.At("Buttons", root, 400, {440, 4 * 92 + 3 * 22.0f});
  auto* col = buttons->AddComponent<VerticalLayout>();
  col->spacing = 22;
  col->controlChildWidth = true;
  const Vec2 size{440, 92};
  menu->createGameButton = b.ButtonIn("Create", buttons, size, "Create game");
  menu->lobbyButton = b.ButtonIn("Lobby", buttons, size, "Back to lobby");
  menu->joinGameButton = b.ButtonIn("Join", buttons, size, "Join game");
  menu->settingsButton = b.ButtonIn("Settings", buttons, size, "Settings");
  menu->quitButton = b.ButtonIn("Quit", buttons, size, "Quit");
  menu->lobbyButton->gameObject().SetActive(false);  // the scene starts out of a room
  menu->createGameButton->onClick.Subscribe([menu] { menu->OnCreateGameButton(); });
  menu->lobbyButton->onClick.Subscribe([menu] { menu->OnLobbyButton(); });
  menu->joinGameButton->onClick.Subscribe([menu] { menu->OnJoinGameButton(); });
  menu->settingsButton->onClick.Subscribe([menu] { menu->OnSettingsButton(); });
  menu->quitButton->onClick.Subscribe([menu] { menu->OnQuitButton(); });
  // In the wizards' row while a stored seat can be taken back.
  GameObject* rejoin = b.At("RejoinOffer", root, 259, {440, 92});
  // The button starts at 259 and is 92 high, so its middle lies at 305, the same as that of the
  // wizards' row, which starts at 250 and is 110 high. MenuUI::RefreshRejoin shows one of the two
  // and hides the other.
  menu->rejoinButton = b.MakeButton(rejoin, "Rejoin match", 36);
  menu->rejoinButton->onClick.Subscribe([menu] { menu->OnRejoinButton(); });
  menu->rejoinMakesRoom = wizards;
  rejoin->SetActive(false);
}

void BuildLobby(Builder& b, GameObject* root, LobbyScreen* lobby, sharecode* share) {
  b.Label("Title", root, 34, {kColumnW, 64}, "Lobby", 54, kGold, true);
  b.Label("CodeCaption", root, 104, {kColumnW, 34}, "Room code", 28, kLilac);
  GameObject* code = b.At("Code", root, 138, {520, 88});
  b.Panel(code, "Sprites/Field", 4);
  GameObject* codeText = b.Element("Text", code);
  // The right margin of 200 keeps the code clear of the Share button, which takes the last 180
  // units (170 wide, 10 from the edge). That leaves 300 units for the text.
  RectTransform::Of(*codeText)->Stretch(20, 0, 200, 0);
  lobby->roomCode = b.Text(codeText, "", 64, kGold, true);
  Button* shareButton = b.MakeButton(b.Element("Share", code), "Share", 32);
  RectTransform::Of(shareButton->gameObject())->Anchor({1, 0.5f}, {-10, 0}, {170, 68});
  shareButton->onClick.Subscribe([share] { share->shareroomcode(); });
  // A failed share is reported in the lobby's own line, while a completed one goes to the notice
  // box wired up in BuildNotice.
  share->onShareFailed.Subscribe([lobby] { lobby->ShowNotice("Sharing failed"); });
  lobby->noticeText = b.Label("Notice", root, 230, {kColumnW, 30}, "", 26, kError);

  // Two rows of 158 and a gap of 16 make 332, so the slots end at 596, just above the settings
  // text at 610. Across, 2 * 262 + 16 fills the 540.
  GameObject* slots = b.At("Slots", root, 264, {540, 2 * 158 + 16.0f});
  auto* grid = slots->AddComponent<GridLayout>();
  grid->cellSize = {262, 158};
  grid->spacing = {16, 16};
  grid->columns = 2;
  for (int i = 0; i < menuscene::kPlayerSlots; ++i) {
    GameObject* slot = b.Element("Slot" + std::to_string(i), slots);
    b.Panel(slot, "Sprites/UI/PanelFrame", 4);
    GameObject* pic = b.Element("Picture", slot);
    RectTransform::Of(*pic)->Anchor({0.5f, 0}, {0, 14}, {90, 90});
    auto* img = pic->AddComponent<UIImage>(Sprite::FromPath(std::string("Sprites/Wizards/") + kLooks[i] + "/Idle"));
    img->preserveAspect = true;
    GameObject* name = b.Element("Name", slot);
    // Anchored to the slot's bottom edge: the name takes 108 to 148 of the slot's 158 units, 4
    // below the picture, which ends at 104.
    RectTransform::Of(*name)->Anchor({0.5f, 1}, {0, -10}, {246, 40});
    UIText* nameText = b.Text(name, "", 28, kCream);
    // Appended in slot order, so playerUI[i] is the slot with the picture of kLooks[i], and its
    // size equals kPlayerSlots.
    lobby->playerUI.push_back({nameText, img});
  }

  lobby->gameSettingsText = b.Label("MatchSettings", root, 610, {kColumnW, 80}, "", 32, kCream);
  // The host's controls; the two bot buttons (hidden, out of the layout)
  // join the row when the program offers bots (see ShowBotControls).
  GameObject* host = b.At("HostButtons", root, 700, {560, 84});
  // Two cells of 270 with a gap of 20 fill the row's 560, which counts the two host buttons alone.
  auto* hostRow = host->AddComponent<GridLayout>();
  hostRow->cellSize = {270, 84};
  hostRow->spacing = {20, 14};
  hostRow->columns = 2;
  lobby->gameSettingsButton = b.ButtonIn("MatchSettings", host, {270, 84}, "Match", 32);
  lobby->startGameButton = b.ButtonIn("Start", host, {270, 84}, "Start!", 34);
  lobby->addBotButton = b.ButtonIn("AddBot", host, {128, 84}, "+ Bot", 30);
  lobby->removeBotButton = b.ButtonIn("RemoveBot", host, {128, 84}, "- Bot", 30);
  // The function is looked up at the press and not here, because it may be supplied after the
  // build. The check is needed, as calling an empty std::function throws.
  lobby->addBotButton->onClick.Subscribe([lobby] {
    if (lobby->addBot) lobby->addBot();
  });
  lobby->removeBotButton->onClick.Subscribe([lobby] {
    if (lobby->removeBot) lobby->removeBot();
  });
  lobby->addBotButton->gameObject().SetActive(false);
  lobby->removeBotButton->gameObject().SetActive(false);
  lobby->gameSettingsButton->onClick.Subscribe([lobby] { lobby->OnGameSettings(); });
  lobby->startGameButton->onClick.Subscribe([lobby] { lobby->OnStartGame(); });
  Button* leave = b.ButtonAt("Leave", root, 806, {260, 70}, "Leave", 32);
  leave->onClick.Subscribe([lobby] { lobby->OnLeaveLobby(); });
}

// The target is fixed when the screen is built: joining and settings lead to Start, match settings
// to Lobby. Going through SetScreen means the lobby is also refreshed on the way back.
Button* BackButton(Builder& b, GameObject* root, MenuUI* menu, MenuScreen to) {
  Button* back = b.ButtonAt("Back", root, 800, {260, 76}, "Back", 34);
  back->onClick.Subscribe([menu, to] { menu->SetScreen(to); });
  return back;
}

void BuildConnect(Builder& b, GameObject* root, MenuUI* menu, ConnectScreen* connect) {
  b.Label("Title", root, 60, {kColumnW, 70}, "Join a game", 54, kGold, true);
  b.Label("Hint", root, 170, {kColumnW, 80}, "Type the room code\nyour friend shared", 32, kLilac);
  InputField* code = b.Field(b.At("Code", root, 290, {380, 110}), 70, "ABCDE");
  connect->roomCodeInput = code;
  // The event's text is dropped and the controller's method takes none, so roomCodeInput has to be
  // set for the controller to reach what was typed.
  code->onValueChanged.Subscribe([connect](const std::string&) { connect->OnRoomCodeInputChanged(); });
  // Submitting the field and pressing Join call the same method, so both ways of joining behave
  // alike.
  code->onSubmit.Subscribe([connect](const std::string&) { connect->OnConnectButton(); });
  Button* join = b.ButtonAt("Join", root, 440, {380, 92}, "Join", 40);
  join->onClick.Subscribe([connect] { connect->OnConnectButton(); });
  connect->errorText = b.Label("Error", root, 560, {kColumnW, 40}, "", 30, kError, true);
  BackButton(b, root, menu, MenuScreen::Start);
}

void BuildSettings(Builder& b, GameObject* root, MenuUI* menu, SettingsScreen* settings) {
  b.Label("Title", root, 60, {kColumnW, 70}, "Settings", 54, kGold, true);
  b.Label("NameCaption", root, 180, {kColumnW, 40}, "Your name", 32, kLilac);
  InputField* name = b.Field(b.At("Name", root, 230, {480, 84}), 38, "Player");
  name->SetCharacterLimit(16);
  settings->playerNameInput = name;
  // Return, a press elsewhere and leaving the screen all end the edit.
  name->onEndEdit.Subscribe([settings](const std::string&) { settings->UpdatePlayerName(); });
  b.Label("NameHint", root, 326, {kColumnW, 34}, "Press Return to keep it", 26, kLilac);
  b.Label("VolumeCaption", root, 470, {kColumnW, 40}, "Volume", 32, kLilac);
  GameObject* volume = b.At("Volume", root, 530, {480, 64});
  auto* slider = volume->AddComponent<Slider>();
  slider->trackHeight = 18;
  slider->handleSize = 44;
  slider->handleSprite = Sprite::FromPath("Sprites/Knob");
  slider->trackColor = Color::FromBytes(36, 26, 56);
  slider->fillColor = kGold;
  settings->volumeSlider = slider;
  // The new value is not passed on, so UpdateVolume depends on volumeSlider being set above.
  slider->onValueChanged.Subscribe([settings](float) { settings->UpdateVolume(); });
  BackButton(b, root, menu, MenuScreen::Start);
}

void BuildGameSettings(Builder& b, GameObject* root, MenuUI* menu, GameSettingsScreen* screen) {
  b.Label("Title", root, 40, {kColumnW, 70}, "Match settings", 50, kGold, true);
  b.Label("MapCaption", root, 120, {kColumnW, 40}, "Map", 32, kLilac);
  // Tall enough for two rows, 2 * 76 + 14 = 166, which is room for four maps, ending at 330 with
  // the next caption at 380.
  GameObject* maps = b.At("Maps", root, 164, {560, 2 * 76 + 14.0f});
  auto* grid = maps->AddComponent<GridLayout>();
  grid->cellSize = {270, 76};
  grid->spacing = {20, 14};
  grid->columns = 2;
  // The grid stays empty here. The screen is given the container and the template's name instead,
  // so a map button needs RegisterMapButton to have run first.
  screen->mapContainer = maps;
  screen->mapButtonTemplate = menuscene::kMapButtonTemplate;

  // Makes a caption with a grid of four cells under it and returns the grid's object. The cells
  // start 46 below the caption's top, 6 under its end: for Kills at 380 they fill 426 to 502,
  // clear of the Time caption at 540. Across, 4 * 126 + 3 * 12 = 540.
  auto row = [&](const char* name, float top, const char* caption) {
    b.Label(std::string(name) + "Caption", root, top, {kColumnW, 40}, caption, 32, kLilac);
    GameObject* o = b.At(name, root, top + 46, {4 * 126 + 3 * 12.0f, 76});
    auto* g = o->AddComponent<GridLayout>();
    g->cellSize = {126, 76};
    g->spacing = {12, 12};
    g->columns = 4;
    return o;
  };
  GameObject* kills = row("Kills", 380, "First to ... kills");
  for (std::int32_t k : menuscene::KillTargets()) {
    Button* button = b.ButtonIn("K" + std::to_string(k), kills, {126, 76}, std::to_string(k), 36);
    // The target is captured by value, so each button keeps its own number after the loop has
    // moved on.
    button->onClick.Subscribe([screen, k] { screen->OnGameModeKills(k); });
    // The first number is the mode and the second its value: 0 goes with a kill target, 1 with a
    // time limit in seconds. The entries must match what the button's handler selects.
    screen->modeButtons.push_back({0, k, button});
  }
  GameObject* times = row("Time", 540, "Most kills in ...");
  for (std::int32_t t : menuscene::TimeLimits()) {
    // 180 becomes "3 min". The integer division drops a remainder, so the label suits multiples of
    // 60, as the four limits on offer are.
    const std::string label = t >= 60 ? std::to_string(t / 60) + " min" : std::to_string(t) + " s";
    Button* button = b.ButtonIn("T" + std::to_string(t), times, {126, 76}, label, 30);
    button->onClick.Subscribe([screen, t] { screen->OnGameModeTime(t); });
    screen->modeButtons.push_back({1, t, button});
  }
  BackButton(b, root, menu, MenuScreen::Lobby);
}

// A box over the lower part of whatever screen shows, for a few seconds;
// presses go through it to the controls under it.
void BuildNotice(Builder& b, GameObject* ui, MenuUI* menu, sharecode* share) {
  GameObject* box = b.Element("Notice", ui);
  RectTransform::Of(*box)->Anchor({0.5f, 0.5f}, {0, 300}, {560, 104});
  b.Panel(box)->raycastTarget = false;
  GameObject* text = b.Element("Text", box);
  RectTransform::Of(*text)->Stretch(18, 10, 18, 12);
  menu->noticeBox = box;
  menu->noticeText = b.Text(text, "", 26, kCream, true);
  box->SetActive(false);
  // A sheet's notice is one or two sentences: the second gets its own line.
  share->onShared.Subscribe([menu](const std::string& notice) {
    std::string shown = notice;
    // The search wants a full stop with a space after it, so the stop that ends the notice is not
    // matched. "Copied. Send it on." is split after "Copied.", a single sentence stays as it is,
    // and a third one would share the second line.
    if (std::size_t stop = shown.find(". "); stop != std::string::npos) shown.replace(stop, 2, ".\n");
    menu->ShowNotice(shown);
  });
}

}  // namespace

void BuildMenuInterface(World& w) {
  Builder b(w);
  b.Background();
  // Registered before the match settings screen exists, so the name is known by the time that
  // screen wants a map button.
  RegisterMapButton(w);

  GameObject* audio = w.CreateObject("AudioManager");
  auto* am = audio->AddComponent<AudioManager>();
  am->defaultAudioSource = audio->AddComponent<AudioSource>();
  am->buttonHover = "button-hover";
  am->buttonClick = "button-click";
  w.CreateObject("Adverts")->AddComponent<interstitalads>();

  // MenuUI first: the screen controllers find it in their Awake.
  GameObject* ui = w.CreateObject(menuscene::kInterfaceName);
  ui->AddComponent<CanvasFit>();
  auto* canvas = ui->AddComponent<Canvas>();
  canvas->referenceResolution = kReference;
  auto* menu = ui->AddComponent<MenuUI>();
  auto* lobby = ui->AddComponent<LobbyScreen>();
  auto* connect = ui->AddComponent<ConnectScreen>();
  auto* settings = ui->AddComponent<SettingsScreen>();
  auto* gameSettings = ui->AddComponent<GameSettingsScreen>();
  auto* view = ui->AddComponent<NetworkView>();
  // The view gets a fixed id because calls over the network are addressed to a view, so the
  // clients in a room have to agree on it.
  view->SetSceneViewId(sceneview::Menu);
  auto* animator = ui->AddComponent<ScreenAnimator>();
  auto* share = ui->AddComponent<sharecode>();
  // The code is read when the share asks for it, since the label is still empty during the build.
  // The Ref and the label are both checked because either may be gone by then, and the answer is
  // an empty string in that case.
  share->roomCodeLabel = [lobby = Ref<LobbyScreen>(lobby)]() -> std::string {
    return lobby && lobby->roomCode ? lobby->roomCode->text : std::string();
  };

  menu->startScreenObj = b.Screen("StartScreen", ui, false);
  menu->lobbyScreenObj = b.Screen("LobbyScreen", ui, true);
  menu->connectScreenObj = b.Screen("ConnectScreen", ui, true);
  menu->settingsScreenObj = b.Screen("SettingsScreen", ui, true);
  menu->gameSettingsScreenObj = b.Screen("GameSettingsScreen", ui, true);
  menu->lobbyScreen = lobby;
  menu->connectScreen = connect;
  menu->settingsScreen = settings;
  menu->gameSettingsScreen = gameSettings;
  menu->screenAnimator = animator;
  menu->netView = view;
  animator->screens = {menu->startScreenObj, menu->lobbyScreenObj, menu->connectScreenObj, menu->settingsScreenObj,
                       menu->gameSettingsScreenObj};

  // A child of the interface and not of a screen, so the connection text stays up whichever screen
  // is shown. It sits 14 units above the bottom edge.
  GameObject* status = b.Element("ConnectionStatus", ui);
  RectTransform::Of(*status)->Anchor({0.5f, 1}, {0, -14}, {kColumnW, 36});
  menu->connectionStatus = b.Text(status, "", 28, kLilac, true);

  BuildStart(b, menu->startScreenObj.Get(), menu);
  BuildLobby(b, menu->lobbyScreenObj.Get(), lobby, share);
  BuildConnect(b, menu->connectScreenObj.Get(), menu, connect);
  BuildSettings(b, menu->settingsScreenObj.Get(), menu, settings);
  BuildGameSettings(b, menu->gameSettingsScreenObj.Get(), menu, gameSettings);
  BuildNotice(b, ui, menu, share);
  // Hidden until MenuUI's start-up picks the screen.
  for (const Ref<GameObject>& s : animator->screens) s->SetActive(false);
}

}  // namespace qm
