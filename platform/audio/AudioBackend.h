// What the audio system asks of a sound output: play a clip once at a pitch
// and volume, overlapping whatever already plays, and a master gain.
#pragma once

#include <string_view>

#include "platform/audio/AudioClip.h"

namespace qm {

struct PlayRequest {
  ClipRef clip;
  float pitch = 1;   // > 0
  float volume = 1;  // 0..1
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual std::string_view Name() const = 0;
  virtual bool IsSilent() const = 0;
  // False when the output refused the sound (logged by the caller).
  virtual bool Play(const PlayRequest& request) = 0;
  virtual void SetListenerGain(float gain) = 0;
  // Once per frame: recycles finished voices.
  virtual void Update() {}
  virtual int ActiveVoices() const = 0;
};

}  // namespace qm
