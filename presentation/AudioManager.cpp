/*
 * Plays one-shot sounds on a given source, or on the default one, which keeps its current pitch.
 * The first instance to wake is the shared one; a later duplicate destroys its own object.
 */
#include "presentation/AudioManager.h"

namespace qm {

void AudioManager::Awake() {
  if (inst && inst.get() != this) {
    world().Destroy(&gameObject());
    return;
  }
  inst = this;
}

void AudioManager::Play(const std::string& sfx) {
  if (AudioSource* s = defaultAudioSource.Get()) s->PlayOneShot(std::string_view(sfx));
}

void AudioManager::SetPitch(AudioSource* source, bool randomPitch) {
  // Writing 1 undoes a random pitch left on the source by an earlier call.
  source->SetPitch(randomPitch ? world().GetRandom().Range(minRandomPitch_, maxRandomPitch_) : 1.0f);
}

void AudioManager::Play(AudioSource* audioSource, const std::string& sfx, bool randomPitch) {
  if (!audioSource) return;
  SetPitch(audioSource, randomPitch);
  audioSource->PlayOneShot(std::string_view(sfx));
}

void AudioManager::Play(AudioSource* audioSource, const std::vector<std::string>& sfxArray, bool randomPitch) {
  if (!audioSource) return;
  // Checked before the pitch and the draw, as an empty list has no valid index.
  if (sfxArray.empty()) {
    world().GetLog().Error("AudioManager: an empty clip list cannot be played.");
    return;
  }
  SetPitch(audioSource, randomPitch);
  int i = world().GetRandom().Range(0, static_cast<int>(sfxArray.size()));
  audioSource->PlayOneShot(std::string_view(sfxArray[static_cast<std::size_t>(i)]));
}

}  // namespace qm
