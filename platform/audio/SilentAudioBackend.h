// The backend for machines without sound (CI, headless, QM_AUDIO=silent):
// plays nothing, but keeps a record of what it was asked to play, so the
// same code path runs and tests can assert on it.
#pragma once

#include <deque>
#include <string>

#include "platform/audio/AudioBackend.h"

namespace qm {

struct PlayedSound {
  std::string clip;
  float pitch;
  float volume;
  float listenerGain;
};

class SilentAudioBackend : public AudioBackend {
 public:
  // The record keeps the most recent plays only, so a long headless match
  // does not grow without bound.
  static constexpr std::size_t kMaxRecorded = 4096;

  std::string_view Name() const override { return "silent"; }
  bool IsSilent() const override { return true; }
  bool Play(const PlayRequest& request) override;
  void SetListenerGain(float gain) override { gain_ = gain; }
  int ActiveVoices() const override { return 0; }

  const std::deque<PlayedSound>& Played() const { return played_; }
  void ClearPlayed() { played_.clear(); }
  float ListenerGain() const { return gain_; }

 private:
  std::deque<PlayedSound> played_;
  float gain_ = 1;
};

}  // namespace qm
