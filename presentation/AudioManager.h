// The shared clips and one-shot sounds, optionally at a random pitch and
// optionally one clip picked at random from a list.
#pragma once

#include <string>
#include <vector>

#include "platform/audio/AudioSource.h"
#include "platform/engine/World.h"

namespace qm {

class AudioManager : public Component {
 public:
  static inline InstSlot<AudioManager> inst;

  // Clip names under content/Sounds (see AudioSystem).
  Ref<AudioSource> defaultAudioSource;
  std::string buttonHover;
  std::string buttonClick;
  std::vector<std::string> playerHit;
  std::vector<std::string> playerDeath;
  // The match's own cues: each second of the start countdown, the start,
  // the win, the local character's jump and landing, a pickup taken.
  std::string countdownBeep;
  std::string countdownGo;
  std::string winFanfare;
  std::string jump;
  std::string land;
  std::string pickup;

  void Awake() override;

  void Play(const std::string& sfx);
  // Pitch becomes a draw in [0.9, 1.2] with randomPitch, else exactly 1; it stays on the source.
  void Play(AudioSource* audioSource, const std::string& sfx, bool randomPitch);
  void Play(AudioSource* audioSource, const std::vector<std::string>& sfxArray, bool randomPitch);

  float MinRandomPitch() const { return minRandomPitch_; }
  float MaxRandomPitch() const { return maxRandomPitch_; }

 private:
  void SetPitch(AudioSource* source, bool randomPitch);

  float minRandomPitch_ = 0.9f;
  float maxRandomPitch_ = 1.2f;
};

}  // namespace qm
