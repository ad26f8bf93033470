// A sound in memory: 16-bit PCM, mono or stereo, at its own sample rate.
// Clips come from WAV files (WavReader) or from synthesis parameter files
// (SoundSynth), and are shared read-only between the sources that play them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qm {

class AudioClip {
 public:
  AudioClip(std::string name, int sampleRate, int channels, std::vector<std::int16_t> samples);

  const std::string& Name() const { return name_; }
  int SampleRate() const { return sampleRate_; }
  int Channels() const { return channels_; }
  // Interleaved frames.
  const std::vector<std::int16_t>& Samples() const { return samples_; }
  std::size_t FrameCount() const { return samples_.size() / static_cast<std::size_t>(channels_); }
  float Length() const { return static_cast<float>(FrameCount()) / static_cast<float>(sampleRate_); }
  // Unique for the process, so a backend can key its uploaded buffers by it
  // even after another clip reuses this one's memory.
  std::uint64_t Id() const { return id_; }

 private:
  std::string name_;
  int sampleRate_;
  int channels_;
  std::vector<std::int16_t> samples_;
  std::uint64_t id_;
};

using ClipRef = std::shared_ptr<const AudioClip>;

}  // namespace qm
