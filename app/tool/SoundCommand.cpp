// quillmarch-tool sound: renders the game's sound effects to WAV files to
// listen to, and prints their levels.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "app/tool/ToolCommand.h"
#include "platform/audio/AudioSystem.h"
#include "platform/audio/WavReader.h"
#include "platform/engine/World.h"

namespace qm::tool {
namespace {

constexpr const char* kUsage =
    "sound NAME OUT.wav     render content/Sounds/NAME to a 16-bit WAV file and print its levels";

int SoundMain(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: quillmarch-tool %s\n", kUsage);
    return 2;
  }
  World world;
  World::Scope scope(world);
  // The silent backend lets the clip be rendered without opening a sound device.
  AudioSystem& audio = world.AddService(std::make_unique<AudioSystem>(AudioConfig{AudioBackendKind::Silent, {}, 1}));
  ClipRef clip = audio.Clip(args[0]);
  if (!clip) return 1;  // the reason is logged
  const std::vector<std::uint8_t> bytes = WavReader::Encode(*clip);
  std::ofstream out(args[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One test covers both failures: a stream that did not open stays failed through the write.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", args[1].c_str());
    return 1;
  }
  // A double, because one squared sample can reach 1,073,741,824 and two of those overflow a
  // 32-bit int.
  double sq = 0;
  int peak = 0;
  for (std::int16_t s : clip->Samples()) {
    sq += static_cast<double>(s) * s;
    // Widened before abs so that -32768 gives 32768, which no 16-bit sample can hold; it prints as
    // a peak of 1.000.
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  std::printf("{\"sound\":\"%s\",\"seconds\":%.3f,\"peak\":%.3f,\"rms\":%.3f}\n", args[0].c_str(), clip->Length(),
              peak / 32768.0, std::sqrt(sq / static_cast<double>(clip->Samples().size())) / 32768.0);
  return 0;
}

// Constructing this object at program start is what puts the command in the table main() searches.
const ToolCommand kSoundCommand("sound", kUsage, &SoundMain);

}  // namespace
}  // namespace qm::tool
