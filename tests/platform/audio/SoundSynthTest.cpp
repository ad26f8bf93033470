/*
 * Renders sounds from JSON parameters and measures the samples, for the game's own files as well
 * as for small inline ones. Text goes through SoundSynth::Parse, which gives either parameters or
 * an error message, and then through Render, which gives a clip. Measure and CrossingRate turn the
 * clip into levels and a rough pitch, so the tests can use tolerances instead of stored reference
 * audio.
 */
#include "platform/audio/SoundSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qm {
namespace {

namespace fs = std::filesystem;

fs::path SoundsDir() {
  // The environment variable wins if it is set and not empty; otherwise the path compiled in
  // through the macro of the same name is used.
  const char* e = std::getenv("QM_CONTENT_DIR");
  return fs::path(e && *e ? e : QM_CONTENT_DIR) / "Sounds";
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Levels {
  float peak = 0, rms = 0, mean = 0;
};

// Samples are scaled by 32768, so -32768 counts as exactly 1.0. The sums are kept in double to
// limit rounding over long clips. The clip must hold at least one sample, because both averages
// divide by the count.
Levels Measure(const AudioClip& clip) {
  Levels l;
  double sum = 0, sq = 0;
  for (std::int16_t s : clip.Samples()) {
    const double v = s / 32768.0;
    l.peak = std::max(l.peak, static_cast<float>(std::fabs(v)));
    sum += v;
    sq += v * v;
  }
  const double n = static_cast<double>(clip.Samples().size());
  l.rms = static_cast<float>(std::sqrt(sq / n));
  l.mean = static_cast<float>(sum / n);
  return l;
}

// Rough pitch: zero crossings per second over a window.
float CrossingRate(const AudioClip& clip, float from, float to) {
  const auto& s = clip.Samples();
  const auto a = static_cast<std::size_t>(from * static_cast<float>(clip.SampleRate()));
  // The window's end is cut to the clip's length, but the result is still divided by the full to -
  // from, so a window should lie inside the clip.
  const auto b = std::min(s.size(), static_cast<std::size_t>(to * static_cast<float>(clip.SampleRate())));
  int crossings = 0;
  for (std::size_t i = a + 1; i < b; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  // A wave crosses zero twice per cycle, hence the halving. At 400 Hz a window of 0.05 s holds 20
  // cycles, about 40 crossings, and 40 / 2 / 0.05 gives 400. One crossing more or less shifts the
  // result by 10 Hz.
  return static_cast<float>(crossings) / 2.0f / (to - from);
}

TEST(GameSounds, EveryParameterFileRendersAtItsLengthAudibleAndUnclipped) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(SoundsDir())) {
    if (entry.path().extension() != ".json") continue;
    ++files;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    std::string error;
    auto params = SoundSynth::Parse(ReadAll(entry.path()), &error);
    ASSERT_TRUE(params) << error;
    ClipRef clip = SoundSynth::Render(*params, name);
    // Duration times rate need not be a whole number, so one frame of difference is allowed.
    EXPECT_NEAR(static_cast<double>(clip->FrameCount()), params->duration * params->sampleRate, 1.0);
    EXPECT_EQ(clip->Channels(), 1);
    const Levels l = Measure(*clip);
    EXPECT_GT(l.rms, 0.04f) << "audible";
    EXPECT_LE(l.peak, 0.951f) << "headroom: never at full scale";
    EXPECT_NEAR(l.peak, params->gain, 0.01f) << "normalised to the file's gain";
    EXPECT_LT(std::fabs(l.mean), 0.03f) << "no offset";
    EXPECT_EQ(clip->Samples().back(), 0) << "ends at rest, no click";
    EXPECT_LT(std::abs(clip->Samples().front()), 3000) << "starts near rest";
  }
  // Guards against a wrong or half-empty folder, where the loop would check little or nothing and
  // still pass.
  EXPECT_GE(files, 14);
}

TEST(SoundSynth, SweepsMoveThePitchTheWayTheyAreWritten) {
  auto params = SoundSynth::Parse(
      R"({"duration": 1, "layers": [{"wave": "sine", "freq": 200, "freqEnd": 800, "attack": 0, "decay": 0, "sustain": 1, "release": 0}]})",
      nullptr);
  ASSERT_TRUE(params);
  ClipRef clip = SoundSynth::Render(*params, "sweep");
  // Exponential: 200 Hz at the start, 400 at the middle, 800 at the end.
  EXPECT_NEAR(CrossingRate(*clip, 0.0f, 0.05f), 207, 15);
  // This window tells an exponential sweep from a linear one: halfway, 200 * 4^0.5 is 400 Hz,
  // while a straight line from 200 to 800 would be at 500.
  EXPECT_NEAR(CrossingRate(*clip, 0.475f, 0.525f), 400, 20);
  EXPECT_NEAR(CrossingRate(*clip, 0.95f, 1.0f), 780, 30);
}

// Noise is the wave most likely to differ between runs, so it is the one used. The clips have
// different names, which shows that the name does not influence the samples either.
TEST(SoundSynth, SameParametersGiveTheSameSamples) {
  const char* text = R"({"duration": 0.2, "layers": [{"wave": "noise", "freq": 8000, "lowpass": 2000}]})";
  auto a = SoundSynth::Render(*SoundSynth::Parse(text, nullptr), "a");
  auto b = SoundSynth::Render(*SoundSynth::Parse(text, nullptr), "b");
  EXPECT_EQ(a->Samples(), b->Samples());
}

TEST(SoundSynth, LayersStartWhereTheyAreWritten) {
  auto params = SoundSynth::Parse(
      R"({"duration": 0.4, "layers": [{"wave": "square", "start": 0.2, "attack": 0, "release": 0.01}]})", nullptr);
  ASSERT_TRUE(params);
  ClipRef clip = SoundSynth::Render(*params, "late");
  // The layer starts at 0.2 s of 0.4 s, exactly halfway. The silent part is checked only up to 10
  // samples before that point, leaving room for rounding of the start.
  const auto half = clip->Samples().begin() + static_cast<long>(clip->FrameCount() / 2);
  EXPECT_TRUE(std::all_of(clip->Samples().begin(), half - 10, [](std::int16_t s) { return s == 0; }));
  EXPECT_TRUE(std::any_of(half, clip->Samples().end(), [](std::int16_t s) { return std::abs(s) > 10000; }));
}

TEST(SoundSynth, RejectsBadParameterFilesNamingTheField) {
  struct Case {
    const char* json;
    const char* mentions;
  };
  // The second string must appear in the error, so a file is refused for the expected reason. The
  // list [1, 2] is valid JSON but not an object. Layers are numbered from zero, so a bad second
  // layer is reported as layer 1. Unknown fields are errors too, which catches a misspelt name
  // that would otherwise be ignored.
  const Case cases[] = {
      {"not json", "JSON"},
      {"[1, 2]", "JSON"},
      {R"({"layers": [{}]})", "duration"},
      {R"({"duration": 0, "layers": [{}]})", "duration"},
      {R"({"duration": 11, "layers": [{}]})", "duration"},
      {R"({"duration": "long", "layers": [{}]})", "duration"},
      {R"({"duration": 0.1})", "layers"},
      {R"({"duration": 0.1, "layers": []})", "layers"},
      {R"({"duration": 0.1, "layers": [5]})", "layer 0"},
      {R"({"duration": 0.1, "layers": [{"wave": "organ"}]})", "wave"},
      {R"({"duration": 0.1, "layers": [{}, {"freq": -3}]})", "layer 1: 'freq'"},
      {R"({"duration": 0.1, "layers": [{"duty": 1}]})", "duty"},
      {R"({"duration": 0.1, "layers": [{"curve": "log"}]})", "curve"},
      {R"({"duration": 0.1, "layers": [{"frequency": 440}]})", "unknown field 'frequency'"},
      {R"({"duration": 0.1, "gain": 2, "layers": [{}]})", "gain"},
      {R"({"duration": 0.1, "sampleRate": 100, "layers": [{}]})", "sampleRate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    EXPECT_FALSE(SoundSynth::Parse(c.json, &error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

// Rendering scales the peak to the file's gain, but here the peak is zero and no factor can raise
// it. The outcome must be exact zeros, not the product of a division by zero.
TEST(SoundSynth, SilentLayersGiveSilenceNotNoise) {
  auto params = SoundSynth::Parse(R"({"duration": 0.1, "layers": [{"gain": 0}]})", nullptr);
  ASSERT_TRUE(params);
  ClipRef clip = SoundSynth::Render(*params, "quiet");
  EXPECT_TRUE(std::all_of(clip->Samples().begin(), clip->Samples().end(), [](std::int16_t s) { return s == 0; }));
}

}  // namespace
}  // namespace qm
