/*
 * Plays sounds through the manager on a silent backend and inspects what was recorded. The fixture
 * has one source for interface sounds and another for a character, so the tests can tell which
 * pitch a call touches.
 */
#include "presentation/AudioManager.h"

#include <gtest/gtest.h>

#include "platform/audio/AudioSystem.h"
#include "platform/audio/SilentAudioBackend.h"

namespace qm {
namespace {

class Sounds : public ::testing::Test {
 protected:
  Sounds() {
    audio = &w.AddService(std::make_unique<AudioSystem>(AudioConfig{AudioBackendKind::Silent, "", 8}));
    GameObject* o = w.CreateObject("AudioManager");
    ui = o->AddComponent<AudioSource>();
    mgr = o->AddComponent<AudioManager>();
    mgr->defaultAudioSource = ui;
    mgr->buttonClick = "button-click";
    character = w.CreateObject("Player")->AddComponent<AudioSource>();
  }
  const std::deque<PlayedSound>& Played() { return audio->Silent()->Played(); }

  World w{WorldConfig{"t", 11, nullptr}};
  // Declared after the world, so it is built after it and destroyed before it.
  World::Scope scope{w};
  AudioSystem* audio;
  AudioSource* ui;
  AudioSource* character;
  AudioManager* mgr;
};

TEST_F(Sounds, RandomPitchStaysInBoundsAndAPlainPlayPutsItBackToOne) {
  for (int i = 0; i < 200; ++i) {
    mgr->Play(character, "cast-fire", true);
    ASSERT_GE(character->pitch(), 0.9f);
    ASSERT_LE(character->pitch(), 1.2f);
  }
  // The pitch stays on the source between calls, so a plain play after a random one has to write 1
  // back.
  mgr->Play(character, "hit", false);
  EXPECT_EQ(character->pitch(), 1.0f);
  EXPECT_EQ(Played().back().pitch, 1.0f);
}

TEST_F(Sounds, ListFormPicksOneClipOfTheList) {
  // With one entry the outcome is certain whatever index is drawn, and 20 records show that a call
  // plays one clip.
  for (int i = 0; i < 20; ++i) mgr->Play(character, std::vector<std::string>{"hurt"}, false);
  ASSERT_EQ(Played().size(), 20u);
  for (auto& p : Played()) EXPECT_EQ(p.clip, "hurt");
}

TEST_F(Sounds, InterfaceSoundsGoThroughTheDefaultSourceAndLeaveItsPitch) {
  ui->SetPitch(1.1f);
  mgr->Play(mgr->buttonClick);
  ASSERT_EQ(Played().size(), 1u);
  EXPECT_EQ(Played()[0].clip, "button-click");
  EXPECT_FLOAT_EQ(Played()[0].pitch, 1.1f);
}

TEST_F(Sounds, ASecondManagerRemovesItself) {
  GameObject* again = w.CreateObject("AudioManager2");
  again->AddComponent<AudioManager>();
  // The duplicate's whole object is gone after one frame, while inst still points at the first
  // manager.
  w.Step(0.02f);
  EXPECT_EQ(AudioManager::inst.get(), mgr);
  EXPECT_EQ(w.Find("AudioManager2"), nullptr);
}

}  // namespace
}  // namespace qm
