// A sound emitter on a scene object. One-shots overlap: a new play never
// cuts one already sounding. Each play takes the source's pitch and volume
// at the time of the call (or the pitch given to that call).
#pragma once

#include <string_view>

#include "platform/audio/AudioClip.h"
#include "platform/engine/Component.h"

namespace qm {

class AudioSource : public Component {
 public:
  // Plays `clip` once. A missing clip plays nothing and logs one line.
  void PlayOneShot(const ClipRef& clip);
  void PlayOneShot(const ClipRef& clip, float pitchForThisPlay);
  // By name, through the world's clip cache.
  void PlayOneShot(std::string_view clipName);

  float pitch() const { return pitch_; }
  // Must be above 0; anything else is refused with one error line.
  void SetPitch(float pitch);
  float volume() const { return volume_; }
  // Clamped to 0..1.
  void SetVolume(float volume);

  int PlayCount() const { return plays_; }

 private:
  float pitch_ = 1;
  float volume_ = 1;
  int plays_ = 0;
  bool warnedNoAudio_ = false;
};

}  // namespace qm
