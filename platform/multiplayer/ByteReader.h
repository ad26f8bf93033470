// Bounds-checked reads over bytes from outside. Any read past the end, an
// over-long varint or a length beyond its cap puts the reader in the failed
// state; later reads return zeros. Check ok() once, at the end.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/engine/Math.h"

namespace qm {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  float F32();
  // Only 0 and 1 are booleans.
  bool Bool();
  std::uint32_t Var();
  std::int32_t SVar();
  Vec3 Vec();
  std::string Str(std::size_t maxLen);
  std::span<const std::uint8_t> Blob(std::size_t maxLen);
  std::span<const std::uint8_t> Take(std::size_t n);
  std::span<const std::uint8_t> Rest() { return Take(Remaining()); }

  void Fail() { failed_ = true; }
  bool ok() const { return !failed_; }
  bool AtEnd() const { return pos_ == data_.size(); }
  std::size_t Remaining() const { return failed_ ? 0 : data_.size() - pos_; }
  std::size_t Position() const { return pos_; }

 private:
  bool Need(std::size_t n);

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace qm
