/*
 * Builds clips, each with its own id and at least one channel.
 */
#include "platform/audio/AudioClip.h"

#include <atomic>

namespace qm {

namespace {
// Atomic, so clips made on different threads still get distinct ids, from 1 up.
std::uint64_t NextClipId() {
  static std::atomic<std::uint64_t> next{0};
  return ++next;
}
}  // namespace

AudioClip::AudioClip(std::string name, int sampleRate, int channels, std::vector<std::int16_t> samples)
    : name_(std::move(name)),
      sampleRate_(sampleRate),
      channels_(channels < 1 ? 1 : channels),
      samples_(std::move(samples)),
      id_(NextClipId()) {}

}  // namespace qm
