// RIFF/WAVE decoding into an AudioClip: PCM 8, 16, 24 or 32 bit and IEEE
// float 32 bit (plain or extensible format tag), mono or stereo. Every read
// is bounds-checked; a file whose data chunk runs past its end is rejected
// rather than played in part. Also the writer used by tools to listen to
// synthesised sounds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/AudioClip.h"

namespace qm {

class WavReader {
 public:
  // Null on bad input, with the reason in `error`.
  static ClipRef Decode(std::span<const std::uint8_t> bytes, std::string name, std::string* error);
  // 16-bit PCM.
  static std::vector<std::uint8_t> Encode(const AudioClip& clip);
};

}  // namespace qm
