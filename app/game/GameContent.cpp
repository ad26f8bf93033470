/*
 * Turns Game.json and the spell data into a GameContent, then uses it to set up worlds.
 * LoadGameContent fills the values once; InstallGame registers templates and two scene builders
 * that run later, each time an object or scene is made. Those callbacks hold the content by shared
 * pointer and the options by copy, so they do not depend on the caller's variables. Names tie the
 * parts together: templates are registered under prefixes such as "Tiles/" and "Characters/", and
 * the match scene refers to them by the same strings.
 */
#include "app/game/GameContent.h"
#include "app/game/HudLayout.h"
#include "app/game/MatchContent.h"

#include <nlohmann/json.hpp>

#include "match/GameManager.h"
#include "match/PlayerManager.h"
#include "menu/LobbyScreen.h"
#include "menu/MenuScene.h"
#include "net/NetCatalogue.h"
#include "net/NetworkManager.h"
#include "platform/audio/AudioSource.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/multiplayer/StateSync.h"
#include "platform/physics/BoxCollider2D.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/render/Animator.h"
#include "platform/render/Camera.h"
#include "platform/render/ParticleEffect.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/resources/Resources.h"
#include "player/Player.h"
#include "player/PlayerAttack.h"
#include "player/PlayerInput.h"
#include "player/PlayerMove.h"
#include "player/PlayerReplica.h"
#include "player/SpellProjectile.h"
#include "presentation/AudioManager.h"
#include "presentation/CameraController.h"
#include "presentation/CameraFit.h"
#include "presentation/ParticleManager.h"
#include "presentation/Shake.h"
#include "spells/SpellManager.h"
#include "world/MapLoader.h"

namespace qm {

using nlohmann::json;

namespace {

// All or nothing: an array of the wrong length or with a non-number gives the default whole, never
// a mix of both.
Vec2 ReadVec2(const json& j, Vec2 def) {
  if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number()) return def;
  return {j[0].get<float>(), j[1].get<float>()};
}
Vec3 ReadVec3(const json& j, Vec3 def) {
  if (!j.is_array() || j.size() != 3) return def;
  for (auto& v : j)
    if (!v.is_number()) return def;
  return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
}
// A missing key, a value of another type or an obj that is not an object all give def. T follows
// the default, so an int default cuts a fraction off: 2.7 is read as 2.
template <class T>
T Num(const json& obj, const char* key, T def) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<T>() : def;
}
// Entries that are not strings are skipped, so later ones move up an index; a missing key gives an
// empty list.
std::vector<std::string> Strings(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}
// Takes exactly "#rrggbb": "#1d1a36" splits at positions 1, 3 and 5 into 1d, 1a and 36, giving the
// bytes 29, 26 and 54. Another length or first character gives white.
Color ParseHex(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') return Color::White();
  auto h = [&](int i) { return std::stoi(s.substr(static_cast<std::size_t>(i), 2), nullptr, 16); };
  return Color::FromBytes(h(1), h(3), h(5));
}

// Never returns null: a missing or malformed set yields a controller without clips. BuildGame can
// therefore add one entry per look and keep the indexes of the two lists in step.
std::shared_ptr<const AnimatorController> LoadLook(const Resources& res, Log& log, const std::string& look) {
  auto text = res.LoadText("Animations/" + look, &log);
  auto ctrl = std::make_shared<AnimatorController>();
  if (!text) return ctrl;
  // With exceptions turned off, a syntax error gives a discarded value, which is not an object and
  // so ends in the error below.
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.contains("clips") || !doc["clips"].is_array()) {
    log.Error("The animation set '" + look + "' is malformed.");
    return ctrl;
  }
  if (doc.contains("parameter") && doc["parameter"].is_string()) ctrl->parameter = doc["parameter"].get<std::string>();
  for (auto& c : doc["clips"]) {
    if (!c.is_object() || !c.contains("sprite") || !c["sprite"].is_string()) continue;
    int state = Num(c, "state", 0);
    std::string name = c.contains("name") && c["name"].is_string() ? c["name"].get<std::string>() : "";
    // A clip loops when "loop" is absent or true; any other value plays it once. Without the other
    // keys it is one frame, the sheet's first, for state 0 at 8 frames a second.
    ctrl->Add(state, AnimationClip::FromSheet(name, c["sprite"].get<std::string>(), Num(c, "first", 0),
                                              Num(c, "count", 1), Num(c, "fps", 8.0f), !c.contains("loop") || c["loop"] == true));
  }
  return ctrl;
}

// Particles live as long as the effect but at most 0.8 seconds: a duration of 1.0 gives 0.8, and
// 0.6 stays 0.6.
ParticleEffectDef Effect(float duration, int burst, Color start, Color end, float speedMin, float speedMax,
                         float gravity, bool worldSpace, const char* sprite) {
  ParticleEffectDef d = ParticleEffectDef::Burst(duration, burst, start, end, speedMin, speedMax, sprite);
  d.gravity = gravity;
  d.worldSpace = worldSpace;
  d.lifetime = std::min(duration, 0.8f);
  return d;
}

// The end colours all have alpha 0, so particles fade away instead of popping out of view.
void RegisterEffects(World& w) {
  const Color gold = Color::FromBytes(255, 214, 102), red = Color::FromBytes(230, 70, 60),
              green = Color::FromBytes(110, 230, 130), violet = Color::FromBytes(180, 120, 255),
              ice = Color::FromBytes(170, 225, 255);
  ParticleEffect::RegisterTemplate(w, "Effects/PlayerSpawn", Effect(0.8f, 24, gold, gold.WithAlpha(0), 1, 2.5f, -1, false, "Sprites/Particles/Glow"));
  ParticleEffect::RegisterTemplate(w, "Effects/PlayerDeath", Effect(1.0f, 40, red, Color::Grey().WithAlpha(0), 2, 5, 6, true, "Sprites/Particles/Smoke"));
  ParticleEffect::RegisterTemplate(w, "Effects/PlayerHeal", Effect(0.8f, 18, green, green.WithAlpha(0), 0.5f, 1.5f, -2, false, "Sprites/Particles/Glow"));
  ParticleEffect::RegisterTemplate(w, "Effects/PlayerTeleport", Effect(0.6f, 30, violet, violet.WithAlpha(0), 1.5f, 4, 0, true, "Sprites/Particles/Spark"));
  ParticleEffect::RegisterTemplate(w, "Effects/PickupSpawn", Effect(0.6f, 16, gold, gold.WithAlpha(0), 0.5f, 2, 0, true, "Sprites/Particles/Spark"));
  ParticleEffect::RegisterTemplate(w, "Effects/Impact", Effect(0.5f, 20, Color::FromBytes(255, 160, 60), red.WithAlpha(0), 2, 5, 4, true, "Sprites/Particles/Spark"));
  ParticleEffect::RegisterTemplate(w, "Effects/Frost", Effect(0.6f, 22, ice, ice.WithAlpha(0), 1, 3, 3, true, "Sprites/Particles/Spark"));
}

// The functions registered here run later, once per object made, so they capture copies of the
// tile name and projectile and a share of the content, not references to the loop variables.
void RegisterTemplates(World& w, const std::shared_ptr<const GameContent>& content, const GameOptions& options) {
  const GameValues& v = content->values;
  for (const std::string& tile : v.tiles) {
    w.RegisterTemplate("Tiles/" + tile, [tile](GameObject& o) {
      o.tag = std::string(tags::Ground);
      // Sorting orders stack the match: tiles at -10, characters at 10, projectiles at 20. The
      // backdrop uses -80 and below, so it stays behind them all.
      o.AddComponent<SpriteRenderer>(Sprite::FromPath("Sprites/Tiles/" + tile), Color::White(), -10);
      o.AddComponent<BoxCollider2D>(Vec2{1, 1});
    });
  }
  w.RegisterTemplate("Characters/Wizard", [content, options](GameObject& o) {
    const GameValues& cv = content->values;
    o.tag = std::string(tags::Player);
    // Player first: its creation step links the other parts before they wake.
    auto* player = o.AddComponent<Player>();
    // Both are set together so that a character starts at full health whatever the content says.
    player->maxHp = player->curHp = cv.maxHp;
    auto* move = o.AddComponent<PlayerMove>();
    move->moveSpeed = cv.moveSpeed;
    move->jumpForce = cv.jumpForce;
    move->jumpTime = cv.jumpTime;
    o.AddComponent<PlayerInput>()->enableMobileControls = options.mobileControls;
    auto* attack = o.AddComponent<PlayerAttack>();
    auto* rig = o.AddComponent<Rigidbody2D>();
    rig->SetMass(cv.mass);
    rig->SetGravityScale(cv.gravityScale);
    auto* col = o.AddComponent<BoxCollider2D>(cv.colliderSize, cv.colliderOffset);
    // Friction against a tile's side could hold up a character who keeps pushing into it.
    col->SetFriction(0);
    o.AddComponent<SpriteRenderer>()->sortingOrder = 10;
    o.AddComponent<Animator>();
    o.AddComponent<AudioSource>();
    o.AddComponent<NetworkView>();
    o.AddComponent<StateSync>();
    o.AddComponent<PlayerReplica>();
    // A child of the character, so the point where spells appear moves along with it.
    GameObject* spawn = o.world().CreateObject("SpellSpawn", &o);
    spawn->transform.SetLocalPosition(Vec3(cv.spellSpawn));
    attack->spellSpawnPos = spawn;
  });
  for (const GameValues::Projectile& p : v.projectiles) {
    w.RegisterTemplate("Spells/" + p.name, [p](GameObject& o) {
      o.AddComponent<SpriteRenderer>(Sprite::FromPath(p.sprite), Color::White(), 20);
      auto* rig = o.AddComponent<Rigidbody2D>();
      rig->SetGravityScale(0);
      auto* col = o.AddComponent<BoxCollider2D>(p.size);
      // A trigger reports overlaps without pushing bodies apart, so a projectile does not shove
      // what it hits.
      col->SetTrigger(true);
      o.AddComponent<SpellProjectile>();
    });
  }
  RegisterEffects(w);
  RegisterSpellEffects(w);
  RegisterPickupTemplates(w, *content);
}

// The whole map is framed: its tiles, a character standing at either side,
// and a jump above the top.
void FitCameraToMap(CameraFit& fit, const GameValues& v) {
  // Before a MapLoader exists there is nothing to measure, and the camera keeps the area it had.
  MapLoader* loader = MapLoader::inst;
  if (!loader) return;
  bool any = false;
  Vec2 lo{}, hi{};
  for (const Ref<GameObject>& t : loader->PlacedTiles()) {
    if (!t) continue;
    Vec2 p = t->transform.position().xy();
    // The first tile seeds both corners. Starting from zero would pull the origin into the frame
    // even for a map that lies wholly to one side of it.
    lo = any ? Vec2{std::min(lo.x, p.x), std::min(lo.y, p.y)} : p;
    hi = any ? Vec2{std::max(hi.x, p.x), std::max(hi.y, p.y)} : p;
    any = true;
  }
  if (!any) return;
  // Margins count from tile positions, not tile edges: tiles from x = -8 to 8 with a frameSide of
  // 2 give an area from -10 to 10.
  fit.SetArea({lo.x - v.frameSide, lo.y - v.frameBelow}, {hi.x + v.frameSide, hi.y + v.frameAbove});
}

void BuildMenu(World& w, const GameOptions& options) {
  GameObject* o = w.CreateObject("NetworkManager");
  o->AddComponent<NetworkManager>()->connector = options.connector;
  o->AddComponent<NetworkView>()->SetSceneViewId(sceneview::NetworkManager);
  BuildMenuInterface(w);
  // The bot controls appear only when bots can be both added and removed; the lobby screen must
  // already have been built to be found here.
  if (options.addLobbyBot && options.removeLobbyBot) {
    if (LobbyScreen* lobby = w.FindComponent<LobbyScreen>()) {
      World* world = &w;
      // Stays empty when the options offer no such test. The wrapper is made only for a real
      // function, as calling an empty std::function throws.
      std::function<bool(std::int32_t)> isBot;
      if (options.isLobbyBot) isBot = [world, f = options.isLobbyBot](std::int32_t actor) { return f(*world, actor); };
      lobby->ShowBotControls([world, f = options.addLobbyBot] { f(*world); },
                             [world, f = options.removeLobbyBot] { f(*world); }, std::move(isBot));
    }
  }
}

// Runs on every load of the match scene, so nothing here carries over from the last match except
// through content and options. The camera's fit component is made first because the map handler
// and the HUD layout are both given it.
void BuildGame(World& w, const std::shared_ptr<const GameContent>& content, const GameOptions& options) {
  const GameValues& v = content->values;
  GameObject* cam = w.CreateObject("Main Camera");
  cam->transform.SetPosition(v.cameraOffset * 2);
  auto* camera = cam->AddComponent<Camera>();
  camera->orthographicSize = v.cameraSize;
  camera->backgroundColor = v.background;
  auto* follow = cam->AddComponent<CameraController>();
  follow->offset = v.cameraOffset;
  follow->min = v.cameraMin;
  follow->max = v.cameraMax;
  auto* fit = cam->AddComponent<CameraFit>();

  GameObject* gmObj = w.CreateObject("GameManager");
  auto* gm = gmObj->AddComponent<GameManager>();
  gmObj->AddComponent<NetworkView>()->SetSceneViewId(sceneview::GameManager);
  gm->endGameHangTime = v.endGameHangTime;
  gm->deadDuration = v.deadDuration;
  gm->spellDistribution = static_cast<SpellDistributionType>(v.spellDistribution);
  // Tiles can be measured only once the map is loaded, so the fit waits for this event. The Ref is
  // tested first because the camera may be gone by then.
  gm->onMapLoaded.Subscribe([fit = Ref<CameraFit>(fit), content] {
    if (fit) FitCameraToMap(*fit, content->values);
  });

  GameObject* pmObj = w.CreateObject("PlayerManager");
  auto* pm = pmObj->AddComponent<PlayerManager>();
  pmObj->AddComponent<NetworkView>()->SetSceneViewId(sceneview::PlayerManager);
  pm->playerTemplateLocation = "Characters/Wizard";
  Resources res;
  // The animation sets are read anew for each match, in the order of "looks".
  for (const std::string& look : v.looks) pm->playerAnimators.push_back(LoadLook(res, w.GetLog(), look));

  auto* loader = w.CreateObject("MapLoader")->AddComponent<MapLoader>();
  // The prefix must match the one in RegisterTemplates, and the order is that of "tiles" in the
  // values.
  for (const std::string& t : v.tiles) loader->allTiles.push_back("Tiles/" + t);

  // The registered scene function holds a share of content, which keeps the spells alive while the
  // manager uses them.
  w.CreateObject("SpellManager")->AddComponent<SpellManager>()->spells = content->spells.Pointers();
  w.CreateObject("Shake")->AddComponent<Shake>();
  GameObject* audio = w.CreateObject("AudioManager");
  auto* am = audio->AddComponent<AudioManager>();
  am->defaultAudioSource = audio->AddComponent<AudioSource>();
  am->playerHit = v.playerHit;
  am->playerDeath = v.playerDeath;
  am->buttonHover = v.buttonHover;
  am->buttonClick = v.buttonClick;
  am->countdownBeep = v.countdownBeep;
  am->countdownGo = v.countdownGo;
  am->winFanfare = v.winFanfare;
  am->jump = v.jump;
  am->land = v.land;
  am->pickup = v.pickup;
  w.CreateObject("ParticleManager")->AddComponent<ParticleManager>();
  BuildPickupManager(w, *content);
  BuildHud(w, *content, options.touchControls);
  // Play stays out from under the HUD's bands.
  if (HudLayout* hudLayout = w.FindComponent<HudLayout>()) hudLayout->cameraFit = fit;
  BuildBackdrop(w, *content);
}

}  // namespace

// Values already in out serve as the defaults, so a key missing from the file leaves its number
// unchanged. Pass a fresh object: panel colours and projectiles are appended, while the other
// lists are replaced. On false, out may be partly filled and should not be used.
bool LoadGameContent(const Resources& resources, Log& log, GameContent& out) {
  auto text = resources.LoadText("Game", &log);
  if (!text) return false;
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object()) {
    log.Error("The game values (Game.json) are not a JSON object.");
    return false;
  }
  GameValues& v = out.values;
  // A missing section becomes an empty object, so the reads below fall back to their defaults. The
  // reference keeps the returned temporary alive to the end of the function.
  const json& ch = doc.value("character", json::object());
  v.maxHp = Num(ch, "maxHp", v.maxHp);
  v.moveSpeed = Num(ch, "moveSpeed", v.moveSpeed);
  v.jumpForce = Num(ch, "jumpForce", v.jumpForce);
  v.jumpTime = Num(ch, "jumpTime", v.jumpTime);
  v.mass = Num(ch, "mass", v.mass);
  v.gravityScale = Num(ch, "gravityScale", v.gravityScale);
  v.colliderSize = ReadVec2(ch.value("colliderSize", json()), v.colliderSize);
  v.colliderOffset = ReadVec2(ch.value("colliderOffset", json()), v.colliderOffset);
  v.spellSpawn = ReadVec2(ch.value("spellSpawn", json()), v.spellSpawn);
  v.looks = Strings(doc, "looks");
  const json& m = doc.value("match", json::object());
  v.endGameHangTime = Num(m, "endGameHangTime", v.endGameHangTime);
  v.deadDuration = Num(m, "deadDuration", v.deadDuration);
  v.spellDistribution = Num(m, "spellDistribution", v.spellDistribution);
  const json& cam = doc.value("camera", json::object());
  v.cameraSize = Num(cam, "orthographicSize", v.cameraSize);
  v.cameraOffset = ReadVec3(cam.value("offset", json()), v.cameraOffset);
  v.cameraMin = ReadVec2(cam.value("min", json()), v.cameraMin);
  v.cameraMax = ReadVec2(cam.value("max", json()), v.cameraMax);
  // The margins are nested inside "camera", not at the top level.
  const json& frame = cam.value("frameMargin", json::object());
  v.frameSide = Num(frame, "side", v.frameSide);
  v.frameAbove = Num(frame, "above", v.frameAbove);
  v.frameBelow = Num(frame, "below", v.frameBelow);
  v.background = ParseHex(cam.value("background", std::string("#1d1a36")));
  v.tiles = Strings(doc, "tiles");
  for (const std::string& c : Strings(doc, "panelColours")) v.panelColours.push_back(ParseHex(c));
  const json& snd = doc.value("sounds", json::object());
  v.playerHit = Strings(snd, "playerHit");
  v.playerDeath = Strings(snd, "playerDeath");
  v.buttonHover = snd.value("buttonHover", std::string());
  v.buttonClick = snd.value("buttonClick", std::string());
  v.countdownBeep = snd.value("countdownBeep", std::string());
  v.countdownGo = snd.value("countdownGo", std::string());
  v.winFanfare = snd.value("winFanfare", std::string());
  v.jump = snd.value("jump", std::string());
  v.land = snd.value("land", std::string());
  v.pickup = snd.value("pickup", std::string());
  if (auto it = doc.find("projectiles"); it != doc.end() && it->is_object()) {
    // The key is the projectile's name and becomes its template name: "Bolt" would be registered
    // as "Spells/Bolt". Keys of a parsed object are unique, so no two projectiles share a
    // template.
    for (auto& [name, p] : it->items()) {
      GameValues::Projectile proj;
      proj.name = name;
      proj.sprite = p.value("sprite", std::string());
      proj.size = ReadVec2(p.value("size", json()), proj.size);
      v.projectiles.push_back(proj);
    }
  }
  // Only these two lists are required here: without them there would be no character animations
  // and no tiles to build a map from.
  if (v.looks.empty() || v.tiles.empty()) {
    log.Error("The game values need \"looks\" and \"tiles\".");
    return false;
  }
  return out.spells.Load(resources, log);
}

// Call this once per world before loading either scene, as MakeClientWorld does before it requests
// the menu. Templates are registered at once, but the scene functions only run when their scene
// loads. Content must not be null, since registering the templates reads it straight away.
void InstallGame(World& world, const std::shared_ptr<const GameContent>& content, const GameOptions& options) {
  RegisterTemplates(world, content, options);
  world.RegisterScene(std::string(scene::Menu), [options](World& w) { BuildMenu(w, options); });
  world.RegisterScene(std::string(scene::Game), [content, options](World& w) { BuildGame(w, content, options); });
}

}  // namespace qm
