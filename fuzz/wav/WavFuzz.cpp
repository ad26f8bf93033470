// WavReader::Decode reads files from content/ and from players' data
// folders. Beyond not crashing: an accepted file is well-formed (whole
// frames, one or two channels) and survives a write and read back intact.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/audio/WavReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::ClipRef clip = qm::WavReader::Decode(std::span(data, size), "fuzz", nullptr);
  if (!clip) return 0;
  if (clip->Samples().empty() || clip->Channels() < 1 || clip->Channels() > 2) std::abort();
  if (clip->Samples().size() % static_cast<std::size_t>(clip->Channels()) != 0) std::abort();
  qm::ClipRef again = qm::WavReader::Decode(qm::WavReader::Encode(*clip), "fuzz", nullptr);
  if (!again || again->Samples() != clip->Samples() || again->SampleRate() != clip->SampleRate()) std::abort();
  return 0;
}
