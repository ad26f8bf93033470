// Sound effects made from small parameter files (content/Sounds/*.json):
// a few layers of oscillator or noise, each with its own start, length,
// frequency sweep, vibrato, ADSR envelope and simple filters, mixed and
// normalised to a peak level. Deterministic: the same file gives the same
// samples.
//
//   {
//     "duration": 0.3,           seconds, 0 < d <= 10 (required)
//     "sampleRate": 44100,       8000..96000
//     "gain": 0.7,               peak level of the mix, 0..0.95
//     "layers": [ {
//       "wave": "square",        sine | square | triangle | saw | noise
//       "start": 0,              seconds from the clip's start
//       "length": 0.3,           seconds; default: to the end of the clip
//       "freq": 440,             Hz; for noise, how often a new value is drawn
//       "freqEnd": 880,          Hz at the end of the layer; default freq
//       "curve": "exp",          exp | linear sweep
//       "duty": 0.5,             square pulse width, 0.05..0.95
//       "gain": 1,               layer level before normalising
//       "attack": 0.005, "decay": 0.05, "sustain": 0.6, "release": 0.1,
//       "vibratoRate": 0, "vibratoDepth": 0,   Hz, semitones
//       "lowpass": 0, "highpass": 0,           one-pole cut-offs in Hz, 0 = off
//       "seed": 1                noise generator seed
//     } ]
//   }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/AudioClip.h"

namespace qm {

struct SoundLayer {
  enum class Wave { Sine, Square, Triangle, Saw, Noise };
  Wave wave = Wave::Sine;
  float start = 0;
  float length = -1;  // negative: to the end of the clip
  float freq = 440;
  float freqEnd = -1;  // negative: same as freq
  bool expCurve = true;
  float duty = 0.5f;
  float gain = 1;
  float attack = 0.005f, decay = 0.05f, sustain = 0.6f, release = 0.1f;
  float vibratoRate = 0, vibratoDepth = 0;
  float lowpass = 0, highpass = 0;
  std::uint32_t seed = 1;
};

struct SoundParams {
  float duration = 0.3f;
  int sampleRate = 44100;
  float gain = 0.7f;
  std::vector<SoundLayer> layers;
};

class SoundSynth {
 public:
  // Null on bad input, with the reason (naming the field) in `error`.
  static std::optional<SoundParams> Parse(std::string_view json, std::string* error);
  static ClipRef Render(const SoundParams& params, std::string name);
};

}  // namespace qm
