/*
 * Turns a hit record into bytes and back, in the layout of a .NET binary object stream. Everything
 * before the spell name is the same in each message, so it is built once at compile time, copied
 * out when writing and compared byte for byte when reading. After it come the name record, the
 * caster's id, two floats and an end marker. Reading stops at the first mismatch and accepts one
 * encoding per record, so a change to the writer needs the same change in the reader.
 */
#include "net/Serializer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/engine/Log.h"

namespace qm {

namespace {

constexpr std::uint8_t kStreamHeader = 0;
constexpr std::uint8_t kClassWithMembersAndTypes = 5;
constexpr std::uint8_t kBinaryObjectString = 6;
constexpr std::uint8_t kMessageEnd = 11;
constexpr std::uint8_t kBinaryLibrary = 12;
constexpr std::uint8_t kMemberString = 1;
constexpr std::uint8_t kMemberPrimitive = 0;
constexpr std::uint8_t kPrimitiveInt32 = 8;
constexpr std::uint8_t kPrimitiveSingle = 11;
constexpr std::int32_t kLibraryId = 2;
constexpr std::int32_t kClassObjectId = 1;
constexpr std::int32_t kNameObjectId = 3;
constexpr std::size_t kMaxVarintBytes = 5;

constexpr std::string_view kLibraryName = "Runeweave-Arena, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
constexpr std::string_view kClassName = "SpellHitData";
constexpr std::array<std::string_view, 4> kMemberNames{"spellName", "attackerID", "hitDirX", "hitDirY"};

// Appends to a fixed buffer; usable at compile time for the header.
template <std::size_t N>
struct FixedWriter {
  std::array<std::uint8_t, N> bytes{};
  std::size_t pos = 0;

  // Writing past N during constant evaluation does not compile, so a header that outgrows its size
  // is caught here and one that falls short by the static_assert below.
  constexpr void Byte(std::uint8_t b) { bytes[pos++] = b; }
  constexpr void Int32(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    // Lowest byte first whatever the host's byte order: 1 becomes 01 00 00 00, and -1 becomes four
    // FF bytes.
    for (int i = 0; i < 4; ++i) Byte(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  constexpr void String(std::string_view s) {
    Byte(static_cast<std::uint8_t>(s.size()));  // header strings are all shorter than 128
    for (char c : s) Byte(static_cast<std::uint8_t>(c));
  }
};

constexpr FixedWriter<Serializer::kHeaderSize> BuildHeader() {
  FixedWriter<Serializer::kHeaderSize> w;
  w.Byte(kStreamHeader);
  w.Int32(1);   // root id
  w.Int32(-1);  // header id
  w.Int32(1);   // major version
  w.Int32(0);   // minor version
  w.Byte(kBinaryLibrary);
  w.Int32(kLibraryId);
  w.String(kLibraryName);
  w.Byte(kClassWithMembersAndTypes);
  w.Int32(kClassObjectId);
  w.String(kClassName);
  w.Int32(static_cast<std::int32_t>(kMemberNames.size()));
  for (std::string_view m : kMemberNames) w.String(m);
  // One kind byte per member, in the order of kMemberNames: a string, then three primitives. The
  // next three bytes give the primitive types, and the string has no such entry.
  w.Byte(kMemberString);
  w.Byte(kMemberPrimitive);
  w.Byte(kMemberPrimitive);
  w.Byte(kMemberPrimitive);
  w.Byte(kPrimitiveInt32);
  w.Byte(kPrimitiveSingle);
  w.Byte(kPrimitiveSingle);
  w.Int32(kLibraryId);
  return w;
}

constexpr FixedWriter<Serializer::kHeaderSize> kHeaderWriter = BuildHeader();
static_assert(kHeaderWriter.pos == Serializer::kHeaderSize, "the fixed part of a hit record is 163 bytes");
constexpr std::array<std::uint8_t, Serializer::kHeaderSize> kHeader = kHeaderWriter.bytes;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<std::uint8_t>(s[i]);
    std::size_t more = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      // After E0 a second byte below A0 would encode a value that fits in two bytes.
      if (b == 0xE0) lo = 0xA0;
      // ED followed by A0 or more would be a surrogate: ED A0 80 stands for U+D800.
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      // F0 needs at least 90 here to exclude overlong forms, and F4 at most 8F to stay within
      // U+10FFFF.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // The remainder includes the lead byte, so a three-byte form (more is 2) needs at least 3
    // bytes left.
    if (s.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      auto c = static_cast<std::uint8_t>(s[i + k]);
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += more + 1;
  }
  return true;
}

void PutInt32(std::vector<std::uint8_t>& out, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

void PutFloat(std::vector<std::uint8_t>& out, float f) { PutInt32(out, std::bit_cast<std::int32_t>(f)); }

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02,
// and 127 stays one byte.
void PutLength(std::vector<std::uint8_t>& out, std::uint32_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(n));
}

// Bounds-checked cursor over a peer's bytes.
class Reader {
 public:
  // Holds a view, not a copy, so the bytes must outlive the reader. After a read returns false the
  // position may already have moved, so callers give up instead of trying another read.
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t Left() const { return bytes_.size() - pos_; }
  bool AtEnd() const { return pos_ == bytes_.size(); }

  bool Byte(std::uint8_t& b) {
    if (Left() < 1) return false;
    b = bytes_[pos_++];
    return true;
  }
  bool Int32(std::int32_t& v) {
    if (Left() < 4) return false;
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += 4;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool Float(float& f) {
    std::int32_t bits = 0;
    if (!Int32(bits)) return false;
    f = std::bit_cast<float>(bits);
    return true;
  }
  // A non-negative int32 in the shortest 7-bit form of at most five bytes.
  bool Length(std::uint32_t& n) {
    n = 0;
    for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
      std::uint8_t b = 0;
      if (!Byte(b)) return false;
      // The fifth byte holds bits 28 to 34; anything above bit 30 would be
      // shifted out and read as a short length.
      if (i == kMaxVarintBytes - 1 && b > 0x07) return false;
      n |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (b & 0x80) continue;
      // 80 00 would be zero in two bytes and is refused; a single 00 is the empty string.
      if (i > 0 && b == 0) return false;  // a longer form than needed
      return true;
    }
    return false;  // a sixth byte would follow
  }
  bool String(std::string& s) {
    std::uint32_t n = 0;
    // The length is compared with what is left before assign, so a large claimed length in a short
    // message allocates nothing.
    if (!Length(n) || Left() < n) return false;
    s.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n;
    return IsUtf8(s);
  }
  bool Matches(std::span<const std::uint8_t> expected) {
    // The size test comes first because std::equal would otherwise read beyond the input.
    if (Left() < expected.size() || !std::equal(expected.begin(), expected.end(), bytes_.begin() + pos_)) return false;
    pos_ += expected.size();
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

// The size limit is the largest length that Reader::Length accepts, and the narrowing cast in
// Serialize relies on it.
bool Serializer::CanSerialize(const SpellHitData& hit) {
  return hit.spellName.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) &&
         IsUtf8(hit.spellName);
}

std::optional<std::vector<std::uint8_t>> Serializer::Serialize(const SpellHitData* hit) {
  // A null record gives no bytes and no log line, unlike a bad name.
  if (!hit) return std::nullopt;
  if (!CanSerialize(*hit)) {
    LogError("A hit record's spell name must be UTF-8 text; the hit is not sent.");
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  // Room for the record type and id (5), the longest length prefix (5), the name, and the id, two
  // floats and end marker (13). A four-byte name needs one length byte, so that message is 163 + 5
  // + 1 + 4 + 13 = 186 bytes.
  out.reserve(kHeader.size() + 5 + 5 + hit->spellName.size() + 13);
  out.insert(out.end(), kHeader.begin(), kHeader.end());
  out.push_back(kBinaryObjectString);
  PutInt32(out, kNameObjectId);
  PutLength(out, static_cast<std::uint32_t>(hit->spellName.size()));
  out.insert(out.end(), hit->spellName.begin(), hit->spellName.end());
  PutInt32(out, hit->attackerID);
  PutFloat(out, hit->hitDirX);
  PutFloat(out, hit->hitDirY);
  out.push_back(kMessageEnd);
  return out;
}

std::optional<SpellHitData> Serializer::Deserialize(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  // One comparison covers the library, class and member names and their types, so a peer with any
  // other layout is refused before a field is read.
  if (!r.Matches(kHeader)) return std::nullopt;

  std::uint8_t recordType = 0;
  std::int32_t objectId = 0;
  if (!r.Byte(recordType) || recordType != kBinaryObjectString) return std::nullopt;
  if (!r.Int32(objectId) || objectId != kNameObjectId) return std::nullopt;

  SpellHitData hit;
  if (!r.String(hit.spellName)) return std::nullopt;
  // The order is that of kMemberNames and of the writes in Serialize; the stream carries no tag
  // per value that would reveal a swap.
  if (!r.Int32(hit.attackerID) || !r.Float(hit.hitDirX) || !r.Float(hit.hitDirY)) return std::nullopt;
  std::uint8_t end = 0;
  // Bytes after the end marker make the whole record invalid.
  if (!r.Byte(end) || end != kMessageEnd || !r.AtEnd()) return std::nullopt;
  return hit;
}

}  // namespace qm
