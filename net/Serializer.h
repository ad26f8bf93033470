// The byte form of a hit record: a .NET binary-formatter (MS-NRBF) stream
// of one SpellHitData object, always in this single shape. Integers are
// little-endian int32, floats IEEE 754 single, little-endian. A string is
// its UTF-8 byte count as a 7-bit varint (low bits first, high bit = more,
// at most five bytes) followed by the bytes.
//
//   off  size  field
//     0     1  0x00 stream header            root id 1, header id -1,
//     1    16  int32 x4                      major 1, minor 0
//    17     1  0x0C library                  library id 2
//    18     4  int32
//    22    71  string                        "Runeweave-Arena, Version=0.0.0.0,
//                                             Culture=neutral, PublicKeyToken=null"
//    93     1  0x05 class with members+types object id 1
//    94     4  int32
//    98    13  string                        "SpellHitData"
//   111     4  int32 member count            4
//   115    37  4 strings                     "spellName" "attackerID" "hitDirX" "hitDirY"
//   152     4  member kinds                  1 (string) 0 0 0 (primitive)
//   156     3  primitive kinds               8 (int32) 11 (single) 11 (single)
//   159     4  int32 library id              2
//   ---- the 163 bytes above are the same in every record ----
//   163     1  0x06 string object            object id 3
//   164     4  int32
//   168   v+n  string                        spellName (v = 1 for n <= 127)
//         4+4+4 attackerID, hitDirX, hitDirY
//           1  0x0B message end
//
// Whole record: 182 + n bytes for n <= 127, 183 + n up to 16383.
//
// The reader takes bytes from peers. It accepts exactly that shape and
// nothing else: every header byte must match, lengths are checked against
// what is left (never trusted), the name must be UTF-8 with its length in
// the shortest varint, and the record must end at the last byte. It never
// looks up or builds any other type, whatever the bytes name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "net/SpellHitData.h"

namespace qm {

class Serializer {
 public:
  static constexpr std::size_t kHeaderSize = 163;

  // The byte form, or none when given no record. A name that is not UTF-8
  // (no reader would accept it) writes one error line and gives none.
  static std::optional<std::vector<std::uint8_t>> Serialize(const SpellHitData* hit);
  static std::optional<std::vector<std::uint8_t>> Serialize(const SpellHitData& hit) { return Serialize(&hit); }
  // A new record when the bytes are exactly a hit record, else none.
  static std::optional<SpellHitData> Deserialize(std::span<const std::uint8_t> bytes);

  // Whether Serialize would write this record (its name is UTF-8 and fits).
  static bool CanSerialize(const SpellHitData& hit);
};

}  // namespace qm
