/*
 * Builds and parses the bytes that WebSocket links exchange. On sending, AppendWebSocketRecord
 * gathers records into a message and WriteWebSocketHeader makes the frame header that precedes it;
 * on receipt, ReadWebSocketRecords splits a message again. The key functions serve the opening
 * handshake, with SHA-1 and base64 implemented here. The functions share no mutable state. Byte
 * order differs by layer: frame lengths go high byte first, record lengths low byte first.
 */
#include "platform/multiplayer/WebSocketFrame.h"

#include <array>

namespace qm {

namespace {

std::array<std::uint8_t, 20> Sha1(std::string_view data) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::vector<std::uint8_t> m(data.begin(), data.end());
  // Taken before padding, because the trailer must give the length of the original data.
  const std::uint64_t bits = static_cast<std::uint64_t>(m.size()) * 8;
  // Padding is 0x80, zeros up to 56 modulo 64, then the 8-byte length. The 60 bytes of a
  // 24-character key plus the GUID grow to 61, 120 and finally 128, which is two blocks.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) m.push_back(static_cast<std::uint8_t>(bits >> shift));
  auto rol = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<std::uint32_t>(m[block + 4 * i]) << 24 | static_cast<std::uint32_t>(m[block + 4 * i + 1]) << 16 |
             static_cast<std::uint32_t>(m[block + 4 * i + 2]) << 8 | m[block + 4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f = 0, k = 0;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      const std::uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<std::uint8_t, 20> out{};
  for (int i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Three bytes become four characters of 6 bits each. Missing bytes count as zero and their
// characters become '=', so the single byte 0x4d gives "TQ==".
std::string Base64(std::span<const std::uint8_t> in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint32_t>(in[i]) << 16 | (i + 1 < in.size() ? in[i + 1] << 8 : 0) |
                            (i + 2 < in.size() ? in[i + 2] : 0);
    out.push_back(kBase64[n >> 18 & 63]);
    out.push_back(kBase64[n >> 12 & 63]);
    out.push_back(i + 1 < in.size() ? kBase64[n >> 6 & 63] : '=');
    out.push_back(i + 2 < in.size() ? kBase64[n & 63] : '=');
  }
  return out;
}

std::string WebSocketAcceptKey(std::string_view key) {
  std::string s(key);
  // Part of the protocol: both sides must append exactly this text, or the accept values differ.
  s += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  const auto digest = Sha1(s);
  return Base64(digest);
}

bool ValidWebSocketKey(std::string_view key) {
  // 16 bytes: 22 base64 characters, the last holding only 2 bits, and "==".
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (std::size_t i = 0; i < 22; ++i)
    if (std::string_view(kBase64).find(key[i]) == std::string_view::npos) return false;
  // The first 21 characters carry 126 of the 128 bits. The last one holds two bits followed by
  // four zeros, so its value is 0, 16, 32 or 48: A, Q, g or w.
  return std::string_view("AQgw").find(key[21]) != std::string_view::npos;
}

void AppendWebSocketRecord(std::vector<std::uint8_t>& message, Channel channel,
                           std::span<const std::uint8_t> payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  message.push_back(static_cast<std::uint8_t>(channel));
  // Low byte first, so 300 is written as 0x2c 0x01 0x00 0x00.
  for (int shift = 0; shift < 32; shift += 8) message.push_back(static_cast<std::uint8_t>(n >> shift));
  message.insert(message.end(), payload.begin(), payload.end());
}

// The caller must provide room for the longest form: 2 bytes, 8 of length and 4 of mask. The
// payload is neither written nor masked here. A length of 300 becomes 126, 1, 44 after the first
// byte.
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

// Walks the message record by record, checking each header before its payload is touched. The
// results point into message, so its bytes must outlive them unchanged.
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
    // Compared with what remains after the header, so a large n cannot overflow a sum. A length of
    // zero is accepted as an empty record.
    if (n > kMaxPacketBytes || n > message.size() - at) return false;
    out.push_back({static_cast<Channel>(channel), message.subspan(at, n)});
    at += n;
  }
  return true;
}

}  // namespace qm
