#include "platform/audio/OpenAlBackend.h"

#include <gtest/gtest.h>

#include "platform/audio/AudioSource.h"
#include "platform/audio/AudioSystem.h"
#include "platform/audio/SoundSynth.h"

namespace qm {
namespace {

// Runs only where a sound device opens (a desktop, or OpenAL Soft pointed
// at its wave-file writer); CI machines have none.
TEST(OpenAlBackend, PlaysOverlappingOneShotsOnARealDevice) {
  std::string error;
  auto probe = OpenAlBackend::Open(4, &error);
  if (!probe) GTEST_SKIP() << "no OpenAL device here: " << error;
  probe.reset();

  World world;
  AudioSystem& audio = world.AddService(std::make_unique<AudioSystem>(AudioConfig{AudioBackendKind::OpenAl, {}, 4}));
  ASSERT_FALSE(audio.IsSilent());
  auto& backend = static_cast<OpenAlBackend&>(audio.Backend());
  EXPECT_EQ(backend.SourceCount(), 4);

  SoundParams p;
  p.duration = 0.5f;
  p.layers.push_back({});
  ClipRef clip = SoundSynth::Render(p, "tone");
  auto* source = world.CreateObject("speaker")->AddComponent<AudioSource>();
  audio.SetVolume(0.2f);
  for (int i = 0; i < 6; ++i) source->PlayOneShot(clip, 1.0f + 0.1f * static_cast<float>(i));
  EXPECT_EQ(source->PlayCount(), 6) << "a full pool takes over its oldest voice";
  EXPECT_GE(backend.ActiveVoices(), 1);
  EXPECT_LE(backend.ActiveVoices(), 4);
  world.Step(0.016f);
}

}  // namespace
}  // namespace qm
