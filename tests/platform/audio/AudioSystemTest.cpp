/*
 * Drives sound playback through AudioSource and AudioSystem on a silent backend that records plays
 * instead of making noise. The fixture wires a world, the system and one source together, and
 * tests compare the recorded clip, pitch and volume with what was asked. Refused input is judged
 * by two things: nothing is recorded or changed, and the world's log gains a known number of
 * lines. Tests that count log lines first open a World::Scope to make their world the current one.
 */
#include "platform/audio/AudioSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/audio/AudioSource.h"
#include "platform/audio/SilentAudioBackend.h"
#include "platform/audio/SoundSynth.h"

namespace qm {
namespace {

ClipRef Beep(std::string name) {
  SoundParams p;
  p.duration = 0.05f;
  p.layers.push_back({});
  return SoundSynth::Render(p, std::move(name));
}

// Counts lines, not occurrences: a line holding the text twice adds one. The const_cast is there
// only to reach GetLog, and nothing is modified.
int LinesContaining(const World& w, std::string_view text) {
  int n = 0;
  for (const LogLine& l : const_cast<World&>(w).GetLog().Lines()) n += l.text.find(text) != std::string::npos;
  return n;
}

// Member order matters, since each initialiser uses the ones above it. The played reference looks
// directly into the backend's own record, so it shows new plays without being fetched again.
struct SilentAudio : ::testing::Test {
  World world;
  AudioSystem& audio = world.AddService(std::make_unique<AudioSystem>(AudioConfig{AudioBackendKind::Silent, {}, 24}));
  AudioSource* source = world.CreateObject("speaker")->AddComponent<AudioSource>();
  const std::deque<PlayedSound>& played = audio.Silent()->Played();
};

TEST_F(SilentAudio, RecordsEveryOneShotWithItsPitchAndVolume) {
  ASSERT_TRUE(audio.IsSilent());
  ClipRef a = Beep("a"), b = Beep("b");
  source->PlayOneShot(a);
  source->SetPitch(1.15f);
  source->SetVolume(0.5f);
  source->PlayOneShot(b);
  // The explicit 0.9 replaces the source's 1.15 for this play instead of multiplying it, which
  // would record 1.035.
  source->PlayOneShot(a, 0.9f);  // this play only
  world.Step(0.016f);

  ASSERT_EQ(played.size(), 3u);
  EXPECT_EQ(played[0].clip, "a");
  EXPECT_FLOAT_EQ(played[0].pitch, 1.0f);
  EXPECT_FLOAT_EQ(played[0].volume, 1.0f);
  EXPECT_EQ(played[1].clip, "b");
  EXPECT_FLOAT_EQ(played[1].pitch, 1.15f);
  EXPECT_FLOAT_EQ(played[1].volume, 0.5f);
  EXPECT_FLOAT_EQ(played[2].pitch, 0.9f);
  EXPECT_FLOAT_EQ(source->pitch(), 1.15f) << "a per-play pitch leaves the source's own alone";
  EXPECT_EQ(source->PlayCount(), 3);
}

TEST_F(SilentAudio, VolumesAreClampedToZeroToOne) {
  struct Case {
    float asked, listener, sourceVolume;
  };
  const Case cases[] = {{0.5f, 0.5f, 0.5f},  {-0.2f, 0.0f, 0.0f}, {1.7f, 1.0f, 1.0f},
                        {0.0f, 0.0f, 0.0f},  {1.0f, 1.0f, 1.0f},
                        {std::numeric_limits<float>::infinity(), 1.0f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    audio.SetVolume(c.asked);
    source->SetVolume(c.asked);
    EXPECT_FLOAT_EQ(audio.Volume(), c.listener);
    EXPECT_FLOAT_EQ(audio.Silent()->ListenerGain(), c.listener) << "the backend gets the clamped gain";
    EXPECT_FLOAT_EQ(source->volume(), c.sourceVolume);
  }
}

TEST_F(SilentAudio, NotANumberVolumeIsRefusedAndLogged) {
  World::Scope scope(world);
  audio.SetVolume(0.25f);
  // Every ordered comparison with NaN is false, so clamping has no sensible answer for it. The
  // earlier 0.25 must survive.
  audio.SetVolume(std::nanf(""));
  EXPECT_FLOAT_EQ(audio.Volume(), 0.25f);
  EXPECT_EQ(LinesContaining(world, "volume must be a number"), 1);
}

TEST_F(SilentAudio, MissingClipPlaysNothingAndLogsOneLine) {
  World::Scope scope(world);
  source->PlayOneShot("no-such-sound");
  source->PlayOneShot("no-such-sound");
  EXPECT_EQ(audio.Clip("no-such-sound"), nullptr);
  EXPECT_TRUE(played.empty());
  // Two plays and one direct lookup of the same missing name still give a single line, so a sound
  // requested every frame cannot flood the log.
  EXPECT_EQ(LinesContaining(world, "no-such-sound"), 1);
  EXPECT_TRUE(world.GetLog().Contains("The sound 'no-such-sound' cannot be found.", LogLevel::Error));

  world.GetLog().ClearLines();
  source->PlayOneShot(ClipRef{});
  EXPECT_TRUE(played.empty());
  EXPECT_EQ(world.GetLog().Lines().size(), 1u) << "a null clip: one line per play";
}

TEST_F(SilentAudio, BadPitchIsRefused) {
  World::Scope scope(world);
  const float bad[] = {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()};
  for (float p : bad) {
    SCOPED_TRACE(p);
    world.GetLog().ClearLines();
    source->SetPitch(p);
    EXPECT_FLOAT_EQ(source->pitch(), 1.0f);
    source->PlayOneShot(Beep("x"), p);
    // One line comes from SetPitch and one from PlayOneShot, as each refuses the value itself. The
    // source keeps its initial pitch of 1.
    EXPECT_EQ(world.GetLog().Lines().size(), 2u);
  }
  EXPECT_TRUE(played.empty());
}

TEST_F(SilentAudio, ClipsLoadFromContentOnceAndUnsafeNamesAreRefused) {
  World::Scope scope(world);
  ClipRef jump = audio.Clip("jump");
  ASSERT_NE(jump, nullptr) << "content/Sounds/jump.json is part of the game";
  EXPECT_EQ(audio.Clip("jump"), jump) << "cached by name";
  EXPECT_EQ(jump->Name(), "jump");

  // Names that climb out of the folder, are absolute or empty, or contain a backslash or an
  // extension give no clip. Clearing the log each time shows that each name is reported by its own
  // line.
  for (const char* name : {"../Maps/arena", "/etc/passwd", "", "a\\b", "x.json"}) {
    SCOPED_TRACE(name);
    world.GetLog().ClearLines();
    EXPECT_EQ(audio.Clip(name), nullptr);
    EXPECT_EQ(world.GetLog().Lines().size(), 1u);
  }
}

TEST_F(SilentAudio, AddedClipsAreFoundByName) {
  // The clip is registered from memory, so playing it by name needs no content file.
  audio.AddClip("made", Beep("made"));
  source->PlayOneShot("made");
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].clip, "made");
}

TEST(AudioSourceWithoutAudio, LogsOnceAndPlaysNothing) {
  World world;
  World::Scope scope(world);
  auto* source = world.CreateObject("speaker")->AddComponent<AudioSource>();
  ClipRef clip = Beep("x");
  source->PlayOneShot(clip);
  source->PlayOneShot(clip);
  EXPECT_EQ(source->PlayCount(), 0);
  EXPECT_EQ(LinesContaining(world, "no audio system"), 1);
}

TEST(SilentBackend, KeepsOnlyTheMostRecentPlays) {
  SilentAudioBackend b;
  ClipRef clip = Beep("x");
  // The pitch marks the play's position: play i has pitch 1 + i. With ten plays too many, 0 to 9
  // are dropped and the oldest one left is play 10, at pitch 11.
  for (std::size_t i = 0; i < SilentAudioBackend::kMaxRecorded + 10; ++i) b.Play({clip, 1.0f + static_cast<float>(i), 1});
  EXPECT_EQ(b.Played().size(), SilentAudioBackend::kMaxRecorded);
  EXPECT_FLOAT_EQ(b.Played().front().pitch, 11.0f);
}

TEST(AudioBackendChoice, SilentWhenAskedByEnvironment) {
  setenv("QM_AUDIO", "silent", 1);
  World world;
  AudioSystem& audio = world.AddService(std::make_unique<AudioSystem>());
  // The variable is read while the system is being constructed, so it can be removed at once,
  // which keeps it from affecting later tests.
  unsetenv("QM_AUDIO");
  EXPECT_TRUE(audio.IsSilent());
  EXPECT_EQ(AudioSystem::Get(), nullptr) << "no world is current";
  World::Scope scope(world);
  EXPECT_EQ(AudioSystem::Get(), &audio);
}

}  // namespace
}  // namespace qm
