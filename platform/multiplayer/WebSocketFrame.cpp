#include "platform/multiplayer/WebSocketFrame.h"

namespace qm {

void AppendWebSocketRecord(std::vector<std::uint8_t>& message, Channel channel,
                           std::span<const std::uint8_t> payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  message.push_back(static_cast<std::uint8_t>(channel));
  for (int shift = 0; shift < 32; shift += 8) message.push_back(static_cast<std::uint8_t>(n >> shift));
  message.insert(message.end(), payload.begin(), payload.end());
}

std::size_t WriteWebSocketHeader(std::uint8_t* out, int opcode, bool fin, std::uint64_t length,
                                 const std::uint8_t* mask) {
  std::size_t h = 0;
  out[h++] = static_cast<std::uint8_t>((fin ? 0x80 : 0) | (opcode & 0x0f));
  const std::uint8_t masked = mask ? 0x80 : 0;
  if (length < 126) {
    out[h++] = static_cast<std::uint8_t>(masked | length);
  } else if (length < 65536) {
    out[h++] = masked | 126;
    out[h++] = static_cast<std::uint8_t>(length >> 8);
    out[h++] = static_cast<std::uint8_t>(length);
  } else {
    out[h++] = masked | 127;
    for (int shift = 56; shift >= 0; shift -= 8) out[h++] = static_cast<std::uint8_t>(length >> shift);
  }
  if (mask)
    for (int i = 0; i < 4; ++i) out[h++] = mask[i];
  return h;
}

bool ReadWebSocketRecords(std::span<const std::uint8_t> message, std::vector<WebSocketRecord>& out) {
  out.clear();
  if (message.empty() || message.size() > kMaxWebSocketMessageBytes) return false;
  std::size_t at = 0;
  while (at < message.size()) {
    if (message.size() - at < kWebSocketRecordHeader) return false;
    const std::uint8_t channel = message[at];
    if (channel > static_cast<std::uint8_t>(Channel::Unreliable)) return false;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(message[at + 1 + i]) << (8 * i);
    at += kWebSocketRecordHeader;
    if (n > kMaxPacketBytes || n > message.size() - at) return false;
    out.push_back({static_cast<Channel>(channel), message.subspan(at, n)});
    at += n;
  }
  return true;
}

}  // namespace qm
