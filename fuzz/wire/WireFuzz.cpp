// Feeds outside bytes to the wire decoder, as the server and every client
// do with each datagram. Whatever decodes must encode back to bytes that
// decode to the same messages.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/StateSync.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  std::vector<qm::Message> out;
  if (qm::DecodePacket(bytes, out) == qm::PacketError::None) {
    qm::Bytes again{qm::kProtocolVersion};
    for (auto& m : out)
      if (!qm::EncodeMessage(again, m)) std::abort();
    std::vector<qm::Message> twice;
    if (qm::DecodePacket(again, twice) != qm::PacketError::None || twice.size() != out.size()) std::abort();
    qm::Bytes thrice{qm::kProtocolVersion};
    for (auto& m : twice) qm::EncodeMessage(thrice, m);
    if (thrice != again) std::abort();
    for (auto& m : out)
      if (auto* s = std::get_if<qm::msg::StateFrom>(&m)) (void)qm::StateSync::Decode(s->payload);
  }
  (void)qm::StateSync::Decode(bytes);
  return 0;
}
