/*
 * Records each play that has a clip, with the listener gain then set, dropping the oldest when
 * full.
 */
#include "platform/audio/SilentAudioBackend.h"

namespace qm {

bool SilentAudioBackend::Play(const PlayRequest& request) {
  if (!request.clip) return false;
  if (played_.size() == kMaxRecorded) played_.pop_front();
  played_.push_back({request.clip->Name(), request.pitch, request.volume, gain_});
  return true;
}

}  // namespace qm
