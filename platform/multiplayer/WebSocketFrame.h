// How transport messages ride on WebSocket binary messages, the same for the
// browser client, the native WebSocket client and the server.
//
// One WebSocket binary message carries one or more records, so everything a
// side sends between two flushes can leave as one unit:
//
//   +---------+----------------------+-------------------+
//   | channel | length (u32, little) | length bytes      |  ... repeated
//   +---------+----------------------+-------------------+
//     1 byte    4 bytes                payload
//
// channel is 0 (reliable) or 1 (unreliable; over TCP it arrives anyway).
// Only binary messages carry records; a text message is refused.
// A record's payload is at most kMaxPacketBytes, a whole message at most
// kMaxWebSocketMessageBytes; anything else is malformed and the receiver
// closes the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/Transport.h"

namespace qm {

inline constexpr std::size_t kWebSocketRecordHeader = 5;
inline constexpr std::size_t kMaxWebSocketMessageBytes = 1u << 20;
// The path of the room server's WebSocket on its web port, the same port
// that serves the web client's files: ws://HOST:PORT/ws.
inline constexpr const char* kWebSocketPath = "/ws";

struct WebSocketRecord {
  Channel channel = Channel::Reliable;
  std::span<const std::uint8_t> payload;
};

// Appends one record to a message being built.
void AppendWebSocketRecord(std::vector<std::uint8_t>& message, Channel channel,
                           std::span<const std::uint8_t> payload);

// A WebSocket frame's header (RFC 6455 5.2): FIN, the opcode, the masked
// bit and the payload length in its shortest form, then the mask's 4 bytes
// when given (clients must mask). Writes at most kMaxWebSocketHeader bytes
// to `out` and returns how many.
inline constexpr std::size_t kMaxWebSocketHeader = 14;
std::size_t WriteWebSocketHeader(std::uint8_t* out, int opcode, bool fin, std::uint64_t length,
                                 const std::uint8_t* mask = nullptr);

// The Sec-WebSocket-Accept value for a handshake's Sec-WebSocket-Key
// (RFC 6455 4.2.2: base64 of the SHA-1 of the key and a fixed GUID).
std::string WebSocketAcceptKey(std::string_view key);

// Standard base64 with padding (the handshake's keys).
std::string Base64(std::span<const std::uint8_t> bytes);

// Whether a Sec-WebSocket-Key is what the protocol asks for: the base64 of
// 16 bytes.
bool ValidWebSocketKey(std::string_view key);

// Splits a received message into its records (views into `message`); false,
// with `out` in an unspecified state, for anything malformed: an empty or
// oversized message, an unknown channel, an oversized or truncated record.
bool ReadWebSocketRecords(std::span<const std::uint8_t> message, std::vector<WebSocketRecord>& out);

}  // namespace qm
