/*
 * Decodes little-endian values from a span, advancing pos_ past each one. Reads pass through Need,
 * directly or by way of another read, before they touch the data, and a refusal sets failed_ for
 * good, so a caller can decode a whole message and test once. Blob and Take return views into the
 * caller's bytes, which must outlive them; Str copies.
 */
#include "platform/multiplayer/ByteReader.h"

#include <cstring>

namespace qm {

bool ByteReader::Need(std::size_t n) {
  // pos_ never passes the size, so the subtraction can't wrap, whereas pos_ + n could for a huge
  // n.
  if (failed_ || data_.size() - pos_ < n) {
    failed_ = true;
    return false;
  }
  return true;
}

std::uint8_t ByteReader::U8() {
  if (!Need(1)) return 0;
  return data_[pos_++];
}

std::uint16_t ByteReader::U16() {
  if (!Need(2)) return 0;
  std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

std::uint32_t ByteReader::U32() {
  if (!Need(4)) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data_[pos_ + i]) << (8 * i);
  pos_ += 4;
  return v;
}

std::uint64_t ByteReader::U64() {
  if (!Need(8)) return 0;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
  pos_ += 8;
  return v;
}

float ByteReader::F32() {
  std::uint32_t bits = U32();
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

bool ByteReader::Bool() {
  std::uint8_t b = U8();
  if (b > 1) failed_ = true;
  return b == 1;
}

// Seven bits per byte, lowest first: AC 02 gives 0x2C + (2 << 7) = 300.
std::uint32_t ByteReader::Var() {
  std::uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    std::uint8_t b = U8();
    if (failed_) return 0;
    // The fifth byte carries the top 4 bits only.
    if (i == 4 && b > 0x0F) break;
    v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return v;
  }
  failed_ = true;
  return 0;
}

std::int32_t ByteReader::SVar() {
  std::uint32_t z = Var();
  // Undoes the zigzag: z = 3 gives 1 ^ 0xFFFFFFFF, which is -2.
  return static_cast<std::int32_t>((z >> 1) ^ (~(z & 1) + 1));
}

Vec3 ByteReader::Vec() {
  float x = F32(), y = F32(), z = F32();
  return {x, y, z};
}

std::string ByteReader::Str(std::size_t maxLen) {
  auto b = Blob(maxLen);
  return std::string(b.begin(), b.end());
}

std::span<const std::uint8_t> ByteReader::Blob(std::size_t maxLen) {
  std::uint32_t n = Var();
  // Failing first makes Take return an empty span without moving pos_, even when n bytes are
  // there.
  if (n > maxLen) failed_ = true;
  return Take(n);
}

std::span<const std::uint8_t> ByteReader::Take(std::size_t n) {
  if (!Need(n)) return {};
  auto s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}

}  // namespace qm
