// Appends little-endian fixed-width values, LEB128 varints and
// length-prefixed strings to a growing buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/engine/Math.h"

namespace qm {

// Writes land in the vector buf_ points to: own_ by default, otherwise the caller's.
class ByteWriter {
 public:
  ByteWriter() = default;
  // Appends after whatever the vector already holds, and Size() counts those earlier bytes too.
  // The vector is not owned and must outlive the writer.
  explicit ByteWriter(std::vector<std::uint8_t>& external) : buf_(&external) {}

  void U8(std::uint8_t v) { buf_->push_back(v); }
  void U16(std::uint16_t v);
  void U32(std::uint32_t v);
  void U64(std::uint64_t v);
  void I16(std::int16_t v) { U16(static_cast<std::uint16_t>(v)); }
  void F32(float v);
  void Bool(bool v) { U8(v ? 1 : 0); }
  void Var(std::uint32_t v);
  // Zigzag, so small negative numbers stay short.
  void SVar(std::int32_t v) { Var((static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31)); }
  void Vec(Vec3 v) { F32(v.x); F32(v.y); F32(v.z); }
  void Str(std::string_view s);
  void Blob(std::span<const std::uint8_t> b);
  // Adds no length prefix, so the reading side must know the size by other means, as
  // ByteReader::Take does.
  void Raw(std::span<const std::uint8_t> b) { buf_->insert(buf_->end(), b.begin(), b.end()); }

  std::size_t Size() const { return buf_->size(); }
  // A live reference to the target, so later writes show through it.
  std::vector<std::uint8_t>& Buffer() { return *buf_; }
  const std::vector<std::uint8_t>& Buffer() const { return *buf_; }

 private:
  std::vector<std::uint8_t> own_;
  std::vector<std::uint8_t>* buf_ = &own_;
};

}  // namespace qm
