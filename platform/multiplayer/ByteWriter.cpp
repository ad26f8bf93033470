/*
 * Serialises values lowest byte first, in the layout ByteReader decodes. Fixed-width values are
 * built from U8 calls, and Str and Blob put the length ahead of the bytes as a varint.
 */
#include "platform/multiplayer/ByteWriter.h"

#include <cstring>

namespace qm {

void ByteWriter::U16(std::uint16_t v) {
  U8(static_cast<std::uint8_t>(v));
  U8(static_cast<std::uint8_t>(v >> 8));
}

void ByteWriter::U32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
}

void ByteWriter::U64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
}

void ByteWriter::F32(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  U32(bits);
}

void ByteWriter::Var(std::uint32_t v) {
  while (v >= 0x80) {
    // The cast keeps the low seven bits plus the more-to-come flag: 300 is written as AC 02.
    U8(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  U8(static_cast<std::uint8_t>(v));
}

void ByteWriter::Str(std::string_view s) {
  Var(static_cast<std::uint32_t>(s.size()));
  buf_->insert(buf_->end(), s.begin(), s.end());
}

void ByteWriter::Blob(std::span<const std::uint8_t> b) {
  Var(static_cast<std::uint32_t>(b.size()));
  Raw(b);
}

}  // namespace qm
