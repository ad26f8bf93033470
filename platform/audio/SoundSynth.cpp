/*
 * Turns a JSON description of a sound into a mono 16-bit clip, in two steps. Parse checks the
 * fields and their ranges, stops at the first problem with a reason in error, and leaves the
 * defaults in place for optional fields not given. Render has RenderLayer add each layer into one
 * float buffer, then removes the offset, scales the peak, fades the end and converts to 16 bits.
 * Render does no range checks of its own: its divisions by frequency and sample rate rely on the
 * limits set in Parse.
 */
#include "platform/audio/SoundSynth.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm {

using nlohmann::json;

namespace {
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Reads an optional number field within [lo, hi]; false (with the reason) on
// a wrong kind or a value out of range.
bool Number(const json& obj, const char* key, float lo, float hi, float& out, std::string* error,
            const std::string& where) {
  auto it = obj.find(key);
  // An absent field is a success that leaves out untouched, so the caller's default stands.
  if (it == obj.end()) return true;
  if (!it->is_number()) {
    *error = where + "'" + key + "' must be a number";
    return false;
  }
  const double v = it->get<double>();
  if (!(v >= lo && v <= hi)) {
    *error = where + "'" + key + "' must be within " + std::to_string(lo) + ".." + std::to_string(hi);
    return false;
  }
  out = static_cast<float>(v);
  return true;
}

bool KnownKeys(const json& obj, std::initializer_list<const char*> keys, std::string* error, const std::string& where) {
  // A misspelt field fails the whole sound instead of silently leaving a default in force.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; })) {
      *error = where + "unknown field '" + it.key() + "'";
      return false;
    }
  }
  return true;
}

bool ParseWave(const json& obj, SoundLayer& layer, std::string* error, const std::string& where) {
  auto it = obj.find("wave");
  if (it == obj.end()) return true;
  const std::string name = it->is_string() ? it->get<std::string>() : "";
  static const std::pair<const char*, SoundLayer::Wave> kWaves[] = {
      {"sine", SoundLayer::Wave::Sine},   {"square", SoundLayer::Wave::Square}, {"triangle", SoundLayer::Wave::Triangle},
      {"saw", SoundLayer::Wave::Saw},     {"noise", SoundLayer::Wave::Noise},
  };
  for (auto& [n, w] : kWaves) {
    if (name != n) continue;
    layer.wave = w;
    return true;
  }
  *error = where + "'wave' must be one of sine, square, triangle, saw, noise";
  return false;
}

bool ParseLayer(const json& obj, SoundLayer& layer, std::string* error, const std::string& where) {
  if (!obj.is_object()) {
    *error = where + "a layer must be an object";
    return false;
  }
  if (!KnownKeys(obj,
                 {"wave", "start", "length", "freq", "freqEnd", "curve", "duty", "gain", "attack", "decay",
                  "sustain", "release", "vibratoRate", "vibratoDepth", "lowpass", "highpass", "seed"},
                 error, where))
    return false;
  if (!ParseWave(obj, layer, error, where)) return false;
  if (auto it = obj.find("curve"); it != obj.end()) {
    if (!it->is_string() || (*it != "exp" && *it != "linear")) {
      *error = where + "'curve' must be exp or linear";
      return false;
    }
    layer.expCurve = *it == "exp";
  }
  float seed = 1;
  // The && chain stops at the first bad field, so error describes that one and later ones are not
  // read.
  const bool ok = Number(obj, "start", 0, 10, layer.start, error, where) &&
                  Number(obj, "length", 0.001f, 10, layer.length, error, where) &&
                  Number(obj, "freq", 1, 22050, layer.freq, error, where) &&
                  Number(obj, "freqEnd", 1, 22050, layer.freqEnd, error, where) &&
                  Number(obj, "duty", 0.05f, 0.95f, layer.duty, error, where) &&
                  Number(obj, "gain", 0, 4, layer.gain, error, where) &&
                  Number(obj, "attack", 0, 10, layer.attack, error, where) &&
                  Number(obj, "decay", 0, 10, layer.decay, error, where) &&
                  Number(obj, "sustain", 0, 1, layer.sustain, error, where) &&
                  Number(obj, "release", 0, 10, layer.release, error, where) &&
                  Number(obj, "vibratoRate", 0, 100, layer.vibratoRate, error, where) &&
                  Number(obj, "vibratoDepth", 0, 24, layer.vibratoDepth, error, where) &&
                  Number(obj, "lowpass", 0, 22050, layer.lowpass, error, where) &&
                  Number(obj, "highpass", 0, 22050, layer.highpass, error, where) &&
                  Number(obj, "seed", 0, 4294967295.0f, seed, error, where);
  layer.seed = static_cast<std::uint32_t>(seed);
  return ok;
}

// Band-limiting correction for the jumps of square and saw waves, so high
// notes do not alias into a harsh buzz.
float PolyBlep(float t, float dt) {
  // t is the phase in cycles, with the jump at 0, and dt is the phase step of one sample. Only
  // phases within one step of the jump are corrected, by -1 just after it and +1 just before it,
  // shrinking to 0 a full step away. With dt 0.1, t 0.05 gives 0.5 + 0.5 - 0.25 - 1 = -0.25, and t
  // 0.95 gives +0.25.
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0f;
  }
  if (t > 1.0f - dt) {
    t = (t - 1.0f) / dt;
    return t * t + t + t + 1.0f;
  }
  return 0.0f;
}

// The level at t seconds: up from 0 to 1 in the attack, down to sustain in the decay, then held.
// The release multiplies that level down to 0 over the last r seconds.
float Envelope(const SoundLayer& l, float t, float length) {
  float a = l.attack, d = l.decay, r = l.release;
  // Envelope phases longer than the layer shrink together.
  const float total = a + d + r;
  // Attack 0.1, decay 0.1 and release 0.2 in a layer of 0.2 s total 0.4, so k is 0.5 and they
  // become 0.05, 0.05 and 0.1.
  if (total > length && total > 0) {
    const float k = length / total;
    a *= k;
    d *= k;
    r *= k;
  }
  float level;
  // With no attack this is never true for t from 0 up, so a zero a is not divided by; the decay
  // branch spares a zero d in the same way.
  if (t < a) {
    level = t / a;
  } else if (t < a + d) {
    level = 1.0f - (1.0f - l.sustain) * ((t - a) / d);
  } else {
    level = l.sustain;
  }
  const float releaseStart = length - r;
  if (t > releaseStart && r > 0) level *= std::max(0.0f, (length - t) / r);
  return level;
}

std::uint32_t XorShift(std::uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

void RenderLayer(const SoundLayer& l, const SoundParams& p, std::vector<float>& mix) {
  const float rate = static_cast<float>(p.sampleRate);
  const auto first = static_cast<std::size_t>(l.start * rate);
  // Besides skipping a layer that starts after the end, this keeps the unsigned subtraction below
  // from wrapping.
  if (first >= mix.size()) return;
  const float maxLength = static_cast<float>(mix.size() - first) / rate;
  // A negative length means up to the end of the sound. A longer one is cut there: a start of 0.3
  // in a sound of 0.5 s leaves 0.2 s.
  const float length = l.length < 0 ? maxLength : std::min(l.length, maxLength);
  const auto count = static_cast<std::size_t>(length * rate);
  // A negative freqEnd means no sweep.
  const float f0 = l.freq, f1 = l.freqEnd < 0 ? l.freq : l.freqEnd;

  // XorShift can never leave a state of 0, so a zero seed is swapped for a fixed one. Equal seeds
  // give equal noise.
  std::uint32_t noise = l.seed ? l.seed : 0x9E3779B9u;
  float held = 0;
  float phase = 0;
  float tri = 0;
  float low = 0, highIn = 0, highOut = 0;
  // The share of the gap to the input that the low-pass closes per sample: a cut-off of 1000 at a
  // rate of 44100 gives about 0.13. Lower cut-offs give smaller steps and a duller sound.
  const float lowK = l.lowpass > 0 ? 1.0f - std::exp(-kTwoPi * l.lowpass / rate) : 1.0f;
  const float highK = l.highpass > 0 ? rate / (rate + kTwoPi * l.highpass) : 1.0f;

  for (std::size_t i = 0; i < count; ++i) {
    const float t = static_cast<float>(i) / rate;
    const float u = length > 0 ? t / length : 0;
    // The exponential curve covers equal musical intervals in equal times: from 200 to 800 it is
    // at 400 halfway, where the linear one is at 500.
    float freq = l.expCurve ? f0 * std::pow(f1 / f0, u) : f0 + (f1 - f0) * u;
    // The depth is in semitones: 12 swings the pitch an octave up and down.
    if (l.vibratoDepth > 0) freq *= std::exp2(l.vibratoDepth / 12.0f * std::sin(kTwoPi * l.vibratoRate * t));
    // At most half a cycle, so that the two zones PolyBlep corrects cannot overlap.
    const float dt = std::min(freq / rate, 0.5f);

    float v = 0;
    switch (l.wave) {
      case SoundLayer::Wave::Sine:
        v = std::sin(kTwoPi * phase);
        break;
      case SoundLayer::Wave::Square: {
        v = phase < l.duty ? 1.0f : -1.0f;
        // The wave rises at phase 0, so the correction is added there, and falls at duty, so it is
        // subtracted there. shifted moves the fall to 0, where PolyBlep expects a jump: with duty
        // 0.25, phase 0.2 becomes 0.95, just before it.
        v += PolyBlep(phase, dt);
        float shifted = phase - l.duty;
        if (shifted < 0) shifted += 1.0f;
        v -= PolyBlep(shifted, dt);
        v -= 2.0f * l.duty - 1.0f;  // a narrow pulse is not centred on 0
        break;
      }
      case SoundLayer::Wave::Triangle: {
        // Integrated band-limited square, leaky so it stays centred.
        float sq = phase < 0.5f ? 1.0f : -1.0f;
        sq += PolyBlep(phase, dt);
        float shifted = phase - 0.5f;
        if (shifted < 0) shifted += 1.0f;
        sq -= PolyBlep(shifted, dt);
        // Half a cycle has 0.5 / dt samples, each adding 4 * dt, which makes a climb of 2: the
        // span from -1 to 1 at any pitch.
        tri = dt * sq * 4.0f + (1.0f - 0.001f) * tri;
        v = tri;
        break;
      }
      case SoundLayer::Wave::Saw:
        // The saw drops where the square rises, at the wrap of the phase, so the correction has
        // the opposite sign.
        v = 2.0f * phase - 1.0f - PolyBlep(phase, dt);
        break;
      case SoundLayer::Wave::Noise:
        // A new random value is drawn only when the phase is about to wrap, so freq sets how
        // coarse the noise is: 4410 at a rate of 44100 holds each value for about 10 samples. The
        // division maps 32 bits onto -1..1.
        if (i == 0 || phase + dt >= 1.0f) held = static_cast<float>(XorShift(noise)) / 2147483648.0f - 1.0f;
        v = held;
        break;
    }
    phase += freq / rate;
    // floor, unlike subtracting 1, also brings back a phase that advanced by more than a whole
    // cycle.
    phase -= std::floor(phase);

    low += lowK * (v - low);
    v = l.lowpass > 0 ? low : v;
    if (l.highpass > 0) {
      // Follows changes of the input and lets a steady level die away. It takes the low-pass
      // output, so both filters together pass a band.
      highOut = highK * (highOut + v - highIn);
      highIn = v;
      v = highOut;
    }
    // Added, since layers may overlap; a sum beyond 1 does no harm because Render scales the
    // finished mix.
    mix[first + i] += v * l.gain * Envelope(l, t, length);
  }
}
}  // namespace

std::optional<SoundParams> SoundSynth::Parse(std::string_view text, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // With exceptions off, malformed text comes back as a discarded value, which the next test
  // catches.
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    *error = "not a JSON object";
    return std::nullopt;
  }
  if (!KnownKeys(doc, {"duration", "sampleRate", "gain", "layers"}, error, "")) return std::nullopt;
  SoundParams p;
  if (!doc.contains("duration")) {
    *error = "'duration' is required";
    return std::nullopt;
  }
  float rate = static_cast<float>(p.sampleRate);
  if (!Number(doc, "duration", 0.001f, 10, p.duration, error, "") || !Number(doc, "gain", 0, 0.95f, p.gain, error, "") ||
      !Number(doc, "sampleRate", 8000, 96000, rate, error, ""))
    return std::nullopt;
  // Number fills floats only, so the rate is read as one and any fraction is dropped here.
  p.sampleRate = static_cast<int>(rate);
  auto layers = doc.find("layers");
  if (layers == doc.end() || !layers->is_array() || layers->empty()) {
    *error = "'layers' must be a non-empty list";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < layers->size(); ++i) {
    SoundLayer layer;
    // Layers are counted from 0 in messages, so the first is "layer 0: ".
    if (!ParseLayer((*layers)[i], layer, error, "layer " + std::to_string(i) + ": ")) return std::nullopt;
    p.layers.push_back(layer);
  }
  return p;
}

ClipRef SoundSynth::Render(const SoundParams& p, std::string name) {
  // At least one frame, so the buffer is never empty.
  const auto frames = static_cast<std::size_t>(std::max(1.0f, p.duration * static_cast<float>(p.sampleRate)));
  std::vector<float> mix(frames, 0.0f);
  for (const SoundLayer& l : p.layers) RenderLayer(l, p, mix);

  // Blocks what offset the layers leave (about 20 Hz and below), so the
  // clip sits on 0 and mixes without thumps.
  const float r = 1.0f - kTwoPi * 20.0f / static_cast<float>(p.sampleRate);
  float prevIn = 0, prevOut = 0;
  for (float& v : mix) {
    // At a rate of 44100 r is about 0.997, so a steady input of 0.5 comes out as 0.5, then 0.4986,
    // and on down to 0.
    const float out = v - prevIn + r * prevOut;
    prevIn = v;
    prevOut = out;
    v = out;
  }
  float peak = 0;
  for (float v : mix) peak = std::max(peak, std::fabs(v));
  // The loudest sample lands on p.gain: a peak of 1.6 with a gain of 0.8 gives 0.5. Layer gains
  // therefore set only the balance between layers, not the loudness. A practically silent mix gets
  // 0 instead of a huge factor.
  const float scale = peak > 1e-6f ? p.gain / peak : 0.0f;
  // A few milliseconds of fade at the end keep the last sample from clicking.
  const std::size_t fade = std::min<std::size_t>(frames, static_cast<std::size_t>(p.sampleRate) / 200);
  std::vector<std::int16_t> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    float v = mix[i] * scale;
    // At 44100 the fade spans 220 samples, from a factor of 219/220 down to exactly 0 on the last
    // one.
    if (i + fade >= frames && fade > 0) v *= static_cast<float>(frames - i - 1) / static_cast<float>(fade);
    samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
  }
  return std::make_shared<AudioClip>(std::move(name), p.sampleRate, 1, std::move(samples));
}

}  // namespace qm
