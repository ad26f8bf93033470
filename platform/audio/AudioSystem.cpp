/*
 * Picks a sound output once, at construction, then finds clips by name and passes plays to that
 * output. Clip answers from its cache and calls Load only for a name it does not hold. Play checks
 * the clip and pitch and clamps the volume before the backend sees them. EndFrame has to run each
 * frame, since that is when the backend recycles its voices.
 */
#include "platform/audio/AudioSystem.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/audio/OpenAlBackend.h"
#include "platform/audio/SilentAudioBackend.h"
#include "platform/audio/SoundSynth.h"
#include "platform/audio/WavReader.h"
#include "platform/engine/Log.h"

#ifndef QM_CONTENT_DIR
#define QM_CONTENT_DIR "content"
#endif

namespace qm {

namespace fs = std::filesystem;

namespace {
std::string DefaultRoot() {
  // A variable that is set but empty counts as unset.
  if (const char* e = std::getenv("QM_CONTENT_DIR"); e && *e) return e;
  return QM_CONTENT_DIR;
}

bool WantsSilence() {
  const char* e = std::getenv("QM_AUDIO");
  return e && std::string_view(e) == "silent";
}

// Clip names come from content (spell definitions name their cast sound):
// letters, digits, '_', '-', and '/' between folders only.
bool SafeName(std::string_view name) {
  // The loop below refuses dots, so a name cannot climb out of Sounds with ".." and the extension
  // is left for Load to add.
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '/' || c == ' ';
    if (!ok) return false;
  }
  return name.find("//") == std::string_view::npos;
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::unique_ptr<AudioBackend> MakeBackend(const AudioConfig& config) {
  // Only Auto looks at QM_AUDIO; an explicit OpenAl ignores it, yet still ends up silent below
  // when no device opens.
  const bool silent = config.backend == AudioBackendKind::Silent ||
                      (config.backend == AudioBackendKind::Auto && WantsSilence());
  if (silent) return std::make_unique<SilentAudioBackend>();
  std::string error;
  if (auto b = OpenAlBackend::Open(config.sources, &error)) return b;
  LogInfo("No sound output (" + error + "); sounds are silent.");
  return std::make_unique<SilentAudioBackend>();
}
}  // namespace

AudioSystem::AudioSystem(AudioConfig config)
    : backend_(MakeBackend(config)), root_(config.contentRoot.empty() ? DefaultRoot() : config.contentRoot) {}

AudioSystem::~AudioSystem() = default;

AudioSystem* AudioSystem::Get() {
  World* w = World::Current();
  return w ? w->GetService<AudioSystem>() : nullptr;
}

SilentAudioBackend* AudioSystem::Silent() { return dynamic_cast<SilentAudioBackend*>(backend_.get()); }

void AudioSystem::EndFrame(World&) { backend_->Update(); }

ClipRef AudioSystem::Clip(std::string_view name) {
  // A null entry is returned like any other, so a name that failed is neither read nor logged
  // again.
  if (auto it = clips_.find(name); it != clips_.end()) return it->second;
  std::string key(name);
  ClipRef clip = Load(key);
  clips_.emplace(std::move(key), clip);
  return clip;
}

// Assigning, unlike emplace, also replaces the null left by an earlier failed lookup.
void AudioSystem::AddClip(std::string name, ClipRef clip) { clips_[std::move(name)] = std::move(clip); }

ClipRef AudioSystem::Load(const std::string& name) const {
  if (!SafeName(name)) {
    LogError("The sound name '" + name + "' is not a valid name.");
    return nullptr;
  }
  const fs::path base = fs::path(root_) / "Sounds" / name;
  fs::path wavPath = base;
  // += extends the last path part, "jump" to "jump.wav"; /= would treat "jump" as a folder.
  wavPath += ".wav";
  // A WAV that exists but cannot be decoded ends the search here: the JSON is tried only when the
  // WAV cannot be opened.
  if (auto bytes = ReadFile(wavPath)) {
    std::string error;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    ClipRef clip = WavReader::Decode({data, bytes->size()}, name, &error);
    if (!clip) LogError("The sound '" + name + "' cannot be read: " + error + ".");
    return clip;
  }
  fs::path jsonPath = base;
  jsonPath += ".json";
  if (auto text = ReadFile(jsonPath)) {
    std::string error;
    auto params = SoundSynth::Parse(*text, &error);
    if (!params) {
      LogError("The sound '" + name + "' cannot be made: " + error + ".");
      return nullptr;
    }
    return SoundSynth::Render(*params, name);
  }
  LogError("The sound '" + name + "' cannot be found.");
  return nullptr;
}

void AudioSystem::SetVolume(float volume) {
  // Clamping would keep NaN as it is, so it is refused and the old volume stays.
  if (std::isnan(volume)) {
    LogError("The volume must be a number from 0 to 1.");
    return;
  }
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  backend_->SetListenerGain(volume_);
}

bool AudioSystem::Play(const ClipRef& clip, float pitch, float volume) {
  // Returns without a line of its own, as Clip logs a bad name when it loads it.
  if (!clip) return false;
  if (!(pitch > 0) || !std::isfinite(pitch)) {
    LogError("The sound '" + clip->Name() + "' cannot play at a pitch of " + std::to_string(pitch) + ".");
    return false;
  }
  const float v = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  if (backend_->Play({clip, pitch, v})) return true;
  LogError("The sound '" + clip->Name() + "' could not be played.");
  return false;
}

}  // namespace qm
