// Sound output through OpenAL Soft: one device and context per world, a
// pool of sources so one-shots overlap (the oldest is taken over when all
// are busy), clips uploaded to buffers on first play, listener gain as the
// master volume. Sounds are not positioned: every source sits on the
// listener.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/audio/AudioBackend.h"

struct ALCdevice_struct;
struct ALCcontext_struct;

namespace qm {

class OpenAlBackend : public AudioBackend {
 public:
  // Null when no device opens, with the reason in `error`.
  static std::unique_ptr<OpenAlBackend> Open(int sourceCount, std::string* error);
  ~OpenAlBackend() override;
  OpenAlBackend(const OpenAlBackend&) = delete;
  OpenAlBackend& operator=(const OpenAlBackend&) = delete;

  std::string_view Name() const override { return "openal"; }
  bool IsSilent() const override { return false; }
  bool Play(const PlayRequest& request) override;
  void SetListenerGain(float gain) override;
  void Update() override;
  int ActiveVoices() const override;

  const std::string& DeviceName() const { return deviceName_; }
  int SourceCount() const { return static_cast<int>(voices_.size()); }

 private:
  struct Voice {
    unsigned source = 0;
    ClipRef clip;  // kept alive while it plays
    std::uint64_t started = 0;
  };
  struct Buffer {
    unsigned id = 0;
    std::weak_ptr<const AudioClip> clip;
  };

  OpenAlBackend() = default;
  void MakeCurrent() const;
  unsigned BufferFor(const ClipRef& clip);
  Voice& PickVoice();

  ALCdevice_struct* device_ = nullptr;
  ALCcontext_struct* context_ = nullptr;
  std::string deviceName_;
  std::vector<Voice> voices_;
  std::unordered_map<std::uint64_t, Buffer> buffers_;
  std::uint64_t playCounter_ = 0;
};

}  // namespace qm
