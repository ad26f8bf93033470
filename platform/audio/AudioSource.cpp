/*
 * Turns play calls on a source into AudioSystem::Play calls, with the source's volume and either
 * its own pitch or the caller's. The overloads form a chain: a name is looked up as a clip, a clip
 * takes the current pitch, and the last one logs, plays and counts.
 */
#include "platform/audio/AudioSource.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/audio/AudioSystem.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/World.h"

namespace qm {

void AudioSource::PlayOneShot(const ClipRef& clip) { PlayOneShot(clip, pitch_); }

void AudioSource::PlayOneShot(const ClipRef& clip, float pitchForThisPlay) {
  World& w = world();
  if (!clip) {
    w.GetLog().Error("'" + gameObject().name + "' was asked to play a missing sound; nothing plays.");
    return;
  }
  AudioSystem* audio = w.GetService<AudioSystem>();
  if (!audio) {
    // warnedNoAudio_ is never cleared, so a source logs this once in its life.
    if (!warnedNoAudio_) w.GetLog().Error("'" + gameObject().name + "' has no audio system to play on.");
    warnedNoAudio_ = true;
    return;
  }
  if (audio->Play(clip, pitchForThisPlay, volume_)) ++plays_;
}

void AudioSource::PlayOneShot(std::string_view clipName) {
  AudioSystem* audio = world().GetService<AudioSystem>();
  // The cache has already logged a missing name once; say nothing more.
  ClipRef clip = audio ? audio->Clip(clipName) : nullptr;
  if (audio && !clip) return;
  PlayOneShot(clip);
}

void AudioSource::SetPitch(float pitch) {
  // NaN fails every comparison, so the negated test refuses it too.
  if (!(pitch > 0) || !std::isfinite(pitch)) {
    world().GetLog().Error("A pitch must be above 0; '" + gameObject().name + "' keeps " + std::to_string(pitch_) +
                           ".");
    return;
  }
  pitch_ = pitch;
}

// std::clamp would pass NaN through, so it becomes 0 first.
void AudioSource::SetVolume(float volume) { volume_ = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f); }

}  // namespace qm
