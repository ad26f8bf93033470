/*
 * Builds a client world in one pass: services first, then the game's templates and scenes, then a
 * request for the menu scene. Later steps use what earlier ones put in place: the renderer takes
 * the world's log, the volume comes from the stored settings, and the menu can be loaded only
 * because InstallGame has registered it.
 */
#include "app/game/ClientWorld.h"

#include "net/NetCatalogue.h"
#include "platform/ads/AdCardLayer.h"
#include "platform/ads/HouseAdProvider.h"
#include "platform/share/CacheFolder.h"
#include "platform/share/DesktopShareSheet.h"
#include "services/AdvertPolicy.h"
#include "platform/audio/AudioSystem.h"
#include "platform/engine/World.h"
#include "platform/input/Input.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/render/Renderer.h"
#include "platform/resources/Resources.h"
#include "platform/settings/Settings.h"

namespace qm {

std::unique_ptr<World> MakeClientWorld(const ClientConfig& config, std::shared_ptr<const GameContent> content) {
  WorldConfig wc;
  wc.name = config.name;
  wc.seed = config.seed;
  if (!config.logFile.empty()) wc.logSink = std::make_shared<LogSink>(config.logFile);
  auto world = std::make_unique<World>(wc);
  World& w = *world;
  World::Scope scope(w);
  w.AddService(std::make_unique<Resources>());
  w.AddService(std::make_unique<Settings>(
      config.settingsPath.empty() ? Settings::DefaultPath() : config.settingsPath, &w.GetLog()));
  w.AddService(std::make_unique<Input>(config.pollSdl));
  w.AddService(std::make_unique<NetClient>(w));
  w.AddService(std::make_unique<PhysicsWorld>());
  AudioConfig ac;
  ac.backend = config.silent ? AudioBackendKind::Silent : AudioBackendKind::Auto;
  // The reference stays usable after the service is handed over, so the stored volume can be
  // applied below.
  auto& audio = w.AddService(std::make_unique<AudioSystem>(ac));
  // The stored volume is the player's choice from the settings screen.
  if (Settings* s = w.GetService<Settings>(); s && s->HasKey(settingkey::Volume))
    audio.SetVolume(s->GetFloat(settingkey::Volume, 1));
  if (config.display != Display::None) {
    RendererConfig rc;
    rc.width = config.width;
    rc.height = config.height;
    rc.fullscreen = config.fullscreen;
    rc.headless = config.display == Display::Offscreen;
    std::unique_ptr<Renderer> r = Renderer::Create(rc, &w.GetLog());
    if (!r) {
      std::fprintf(stderr, "quillmarch: cannot open a window or an offscreen target\n");
      // Returning here destroys the half-built world with the services added so far, so the caller
      // has nothing to tear down.
      return nullptr;
    }
    w.AddService(std::move(r));
  }
  if (!config.cacheDir.empty()) w.AddService(std::make_unique<CacheFolder>(config.cacheDir));
  ShareSheet::Install(w, std::make_unique<DesktopShareSheet>());
  AdvertPolicy policy = AdvertPolicy::ForRun(config.headless, config.bot, config.noAds);
  // Worked out before the policy is moved into the world on the next line. An offscreen run keeps
  // its policy service but gets no provider, as adverts need a real window.
  bool adverts = policy.enabled && config.display == Display::Window;
  w.AddService(std::make_unique<AdvertPolicy>(std::move(policy)));
  if (adverts) AdProvider::Install(w, std::make_unique<HouseAdProvider>(HouseAdConfig{}, std::make_unique<AdCardLayer>()));
  InstallGame(w, content, config.game);
  w.LoadScene(scene::Menu);
  return world;
}

}  // namespace qm
