/*
 * Moves the display name and the volume between the stored settings, the running client and audio
 * system, and the two input controls. Awake applies the stored volume, OnSetScreen fills the
 * controls, and the two update methods carry an edit back out. The services are fetched anew in
 * each method and tested for null before use.
 */
#include "menu/SettingsScreen.h"

#include "menu/MenuUI.h"
#include "net/NetCatalogue.h"
#include "platform/audio/AudioSystem.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"
#include "platform/settings/Settings.h"
#include "platform/ui/InputField.h"
#include "platform/ui/Slider.h"

namespace qm {

void SettingsScreen::Awake() {
  menu = gameObject().GetComponent<MenuUI>();
  Settings* settings = world().GetService<Settings>();
  AudioSystem* audio = world().GetService<AudioSystem>();
  // With no stored volume the audio system keeps the one it has; OnSetScreen later stores that
  // one.
  if (settings && audio && settings->HasKey(settingkey::Volume))
    audio->SetVolume(settings->GetFloat(settingkey::Volume, audio->Volume()));
}

// The slider is set without its change event: opening the screen only
// shows the values, it stores nothing but a missing volume.
void SettingsScreen::OnSetScreen() {
  NetClient* client = NetClient::Of(&world());
  if (playerNameInput && client) playerNameInput->SetTextWithoutNotify(client->DisplayName());
  Settings* settings = world().GetService<Settings>();
  if (!volumeSlider) return;
  if (settings && settings->HasKey(settingkey::Volume)) {
    volumeSlider->SetValueWithoutNotify(settings->GetFloat(settingkey::Volume, 1));
    return;
  }
  AudioSystem* audio = world().GetService<AudioSystem>();
  const float current = audio ? audio->Volume() : 1.0f;
  volumeSlider->SetValueWithoutNotify(current);
  if (settings) settings->SetFloat(settingkey::Volume, current);
}

void SettingsScreen::UpdatePlayerName() {
  // An empty field changes nothing, so the old name stays both on the client and in the settings.
  if (!playerNameInput || playerNameInput->text().empty()) return;
  const std::string name = playerNameInput->text();
  NetClient* client = NetClient::Of(&world());
  if (client) client->SetDisplayName(name);
  if (Settings* settings = world().GetService<Settings>()) settings->SetString(settingkey::PlayerName, name);
  // The name is already set and stored at this point; only the refresh of the lobbies needs a room
  // and a view.
  if (!client || !client->InRoom()) return;
  if (!menu || !menu->netView) {
    LogError("The menu has no NetworkView; the other lobbies do not hear of the new name.");
    return;
  }
  menu->netView->Rpc(rpc::UpdateUI, RpcTarget::All);
}

void SettingsScreen::UpdateVolume() {
  if (!volumeSlider) return;
  const float v = volumeSlider->value();
  if (Settings* settings = world().GetService<Settings>()) settings->SetFloat(settingkey::Volume, v);
  if (AudioSystem* audio = world().GetService<AudioSystem>()) audio->SetVolume(v);
}

}  // namespace qm
