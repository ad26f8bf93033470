// Per-world sound: the output backend (OpenAL Soft, or silent when there is
// no device), the clip cache, and the global listener volume 0..1.
//
// Clips are found by name under the content folder's Sounds/: "jump" reads
// Sounds/jump.wav, else synthesises Sounds/jump.json. Each name is loaded
// once per world; a missing or broken one logs one error line (once) and
// reads as none, and playing none plays nothing.
//
// Backend choice: AudioBackendKind::Auto opens OpenAL unless QM_AUDIO=silent
// is set, and falls back to silent with one log line when no device opens.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioClip.h"
#include "platform/engine/World.h"

namespace qm {

class SilentAudioBackend;

enum class AudioBackendKind { Auto, OpenAl, Silent };

struct AudioConfig {
  AudioBackendKind backend = AudioBackendKind::Auto;
  // Empty: QM_CONTENT_DIR from the environment, else the build's content folder.
  std::string contentRoot;
  int sources = 24;
};

class AudioSystem : public System {
 public:
  explicit AudioSystem(AudioConfig config = {});
  ~AudioSystem() override;

  // The current world's audio, or none.
  static AudioSystem* Get();

  void EndFrame(World&) override;

  // ---- clips
  ClipRef Clip(std::string_view name);
  // Registers a clip made in code under a name (replacing any cached one).
  void AddClip(std::string name, ClipRef clip);

  // ---- the global listener volume, 0..1 (values outside are clamped; a
  // value that is not a number is refused with one error line)
  float Volume() const { return volume_; }
  void SetVolume(float volume);

  // ---- playing; AudioSource is the usual way in. False when nothing plays.
  bool Play(const ClipRef& clip, float pitch, float volume);

  bool IsSilent() const { return backend_->IsSilent(); }
  AudioBackend& Backend() { return *backend_; }
  // The silent backend's record of plays, or none with a real device.
  SilentAudioBackend* Silent();
  const std::string& ContentRoot() const { return root_; }

 private:
  ClipRef Load(const std::string& name) const;

  std::unique_ptr<AudioBackend> backend_;
  std::string root_;
  std::map<std::string, ClipRef, std::less<>> clips_;  // null: known missing
  float volume_ = 1;
};

}  // namespace qm
