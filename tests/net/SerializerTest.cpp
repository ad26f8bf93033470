/*
 * Checks that SpellHitData is written to one fixed binary record and that only exactly that form
 * is read back. A hand-written record, kFireball, is the reference; Build puts together the same
 * layout from a Shape, and the first test ties the two to each other and to the serializer. The
 * rejection tests then change one part of a Shape, or cut and flip bytes of kFireball, and expect
 * no result. An offset used throughout is 168, where the length prefix of the spell name begins,
 * after the fixed header and the five bytes that open the name record.
 */
#include "net/Serializer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/World.h"

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(std::string_view hex) {
  Bytes out;
  // Two digits make one byte, so "0c" gives 12; a single digit left at the end is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Written out by hand from the record layout: "Fireball", attacker 2, (0.6, -0.8).
const Bytes kFireball = FromHex(
    "0001000000ffffffff01000000000000000c020000004652756e657765617665"
    "2d4172656e612c2056657273696f6e3d302e302e302e302c2043756c74757265"
    "3d6e65757472616c2c205075626c69634b6579546f6b656e3d6e756c6c050100"
    "00000c5370656c6c4869744461746104000000097370656c6c4e616d650a6174"
    "7461636b657249440768697444697258076869744469725901000000080b0b02"
    "0000000603000000084669726562616c6c020000009a99193fcdcc4cbf0b");

void PutInt(Bytes& b, std::int32_t v) {
  // Lowest byte first, whatever the machine's own byte order. The cast to unsigned keeps the bits
  // of negative values, so -1 becomes four bytes FF.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}
// Seven bits per byte, lowest first, with the top bit set on all but the last byte: 300 gives AC
// 02. Zero skips the loop and still yields one byte, 00.
Bytes Varint(std::uint32_t n) {
  Bytes b;
  for (; n >= 0x80; n >>= 7) b.push_back(static_cast<std::uint8_t>(n | 0x80));
  b.push_back(static_cast<std::uint8_t>(n));
  return b;
}
void PutString(Bytes& b, std::string_view s) {
  Bytes p = Varint(static_cast<std::uint32_t>(s.size()));
  b.insert(b.end(), p.begin(), p.end());
  b.insert(b.end(), s.begin(), s.end());
}

// A record stream with every part adjustable, to build the near misses.
struct Shape {
  // The defaults describe a valid record equal to kFireball. Changing one field keeps the rest
  // valid, so a rejection can be put down to that field.
  std::string library = "Runeweave-Arena, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
  std::string className = "SpellHitData";
  std::vector<std::string> members{"spellName", "attackerID", "hitDirX", "hitDirY"};
  Bytes memberKinds{1, 0, 0, 0};
  // One entry for each member of kind 0, hence three for four members: 8 for the attacker's int32
  // and 11 for each float. The name, of kind 1, has none.
  Bytes primitiveKinds{8, 11, 11};
  Bytes nameHead{6, 3, 0, 0, 0};  // record type and object id
  // Set on its own, this makes the stated length disagree with the name that follows; an empty
  // value leaves the prefix out altogether.
  std::optional<Bytes> namePrefix;  // default: the shortest varint of the name's size
  std::string name = "Fireball";
  std::int32_t attacker = 2;
  Bytes end{11};
};

Bytes Build(const Shape& s) {
  Bytes b{0};
  for (std::int32_t v : {1, -1, 1, 0}) PutInt(b, v);
  b.push_back(12);
  PutInt(b, 2);
  PutString(b, s.library);
  b.push_back(5);
  PutInt(b, 1);
  PutString(b, s.className);
  // The count follows the list, so the fifth-member case is consistent in itself and must be
  // refused for not being the expected class.
  PutInt(b, static_cast<std::int32_t>(s.members.size()));
  for (auto& m : s.members) PutString(b, m);
  b.insert(b.end(), s.memberKinds.begin(), s.memberKinds.end());
  b.insert(b.end(), s.primitiveKinds.begin(), s.primitiveKinds.end());
  PutInt(b, 2);
  b.insert(b.end(), s.nameHead.begin(), s.nameHead.end());
  Bytes prefix = s.namePrefix ? *s.namePrefix : Varint(static_cast<std::uint32_t>(s.name.size()));
  b.insert(b.end(), prefix.begin(), prefix.end());
  b.insert(b.end(), s.name.begin(), s.name.end());
  PutInt(b, s.attacker);
  // The bits of the float are written as they are: 0.6f is 3F19999A, which appears as 9A 99 19 3F.
  PutInt(b, std::bit_cast<std::int32_t>(0.6f));
  PutInt(b, std::bit_cast<std::int32_t>(-0.8f));
  b.insert(b.end(), s.end.begin(), s.end.end());
  return b;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
Bytes Shaped(void (*change)(Shape&)) {
  Shape s;
  change(s);
  return Build(s);
}

Bytes Encode(const SpellHitData& hit) {
  std::optional<Bytes> b = Serializer::Serialize(hit);
  // ASSERT needs a function returning void, so this records the failure and hands back empty
  // bytes, which the caller's own checks then reject.
  EXPECT_TRUE(b.has_value());
  return b.value_or(Bytes{});
}

TEST(SerializerTest, WritesTheRecordByteForByte) {
  EXPECT_EQ(Build(Shape{}), kFireball);  // the test's builder agrees with the hand-written bytes
  EXPECT_EQ(Encode({"Fireball", 2, 0.6f, -0.8f}), kFireball);
  std::optional<SpellHitData> hit = Serializer::Deserialize(kFireball);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->spellName, "Fireball");
  EXPECT_EQ(hit->attackerID, 2);
  EXPECT_EQ(hit->hitDirX, 0.6f);
  EXPECT_EQ(hit->hitDirY, -0.8f);
}

TEST(SerializerTest, GivenNoRecordWritesNoBytes) { EXPECT_FALSE(Serializer::Serialize(nullptr)); }

TEST(SerializerTest, LengthPrefixCountsUtf8BytesInShortestVarint) {
  struct Case {
    const char* label;
    std::string name;
    std::size_t recordSize;
    Bytes prefix;
  };
  // An empty name gives 168 bytes before the prefix, 1 for the prefix, 12 for the three values and
  // 1 for the end: 182. At 128 letters the prefix grows by a byte, so the size is 182 + 128 + 1 =
  // 311. The split literal in the last case keeps the letter e from being read as part of the hex
  // escape before it.
  const Case cases[] = {
      {"empty name", "", 182, {0x00}},
      {"127 bytes, one-byte prefix", std::string(127, 'a'), 309, {0x7F}},
      {"128 bytes, two-byte prefix", std::string(128, 'a'), 311, {0x80, 0x01}},
      {"16383 bytes, last two-byte length", std::string(16383, 'a'), 16383 + 183, {0xFF, 0x7F}},
      {"16384 bytes, three-byte prefix", std::string(16384, 'a'), 16384 + 184, {0x80, 0x80, 0x01}},
      // 6 letters, 10 bytes: the prefix counts bytes, not letters.
      {"non-ASCII letters", "\xC3\x89t\xC3\xA9" "e \xE2\x9A\xA1", 192, {0x0A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes b = Encode({c.name, 7, 1.0f, 0.0f});
    ASSERT_EQ(b.size(), c.recordSize);
    EXPECT_EQ(Bytes(b.begin() + 168, b.begin() + 168 + static_cast<std::ptrdiff_t>(c.prefix.size())), c.prefix);
    std::optional<SpellHitData> back = Serializer::Deserialize(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->spellName, c.name);
    EXPECT_EQ(back->attackerID, 7);
  }
}

TEST(SerializerTest, RoundTripKeepsEveryValueExactly) {
  const float nanWithPayload = std::bit_cast<float>(0x7FC01234u);
  // Covers what a detour through text or arithmetic could lose: negative zero, the smallest
  // denormal, infinity, a NaN with its own bits, and the int32 limits. The explicit length 10
  // keeps the part of the name after the zero byte.
  const SpellHitData cases[] = {
      {"Fireball", 0, 0.0f, 0.0f},
      {"Ice Shard", -1, -0.0f, 1.0f},
      {"Bolt", std::numeric_limits<std::int32_t>::max(), std::numeric_limits<float>::denorm_min(), -1e30f},
      {"Bolt", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<float>::infinity(), nanWithPayload},
      {std::string("nul\0inside", 10), 3, 0.1f, -0.1f},
  };
  for (const SpellHitData& hit : cases) {
    SCOPED_TRACE(hit.spellName);
    std::optional<SpellHitData> back = Serializer::Deserialize(Encode(hit));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->spellName, hit.spellName);
    EXPECT_EQ(back->attackerID, hit.attackerID);
    // Compared as bits because a NaN is unequal to itself and -0.0f equals 0.0f, so a float
    // comparison would fail on one and miss a lost sign on the other.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back->hitDirX), std::bit_cast<std::uint32_t>(hit.hitDirX));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back->hitDirY), std::bit_cast<std::uint32_t>(hit.hitDirY));
  }
}

TEST(SerializerTest, RejectsEveryNearMiss) {
  Bytes extra = kFireball;
  extra.push_back(0);
  Bytes missing(kFireball.begin(), kFireball.end() - 1);
  Bytes header(kFireball.begin(), kFireball.begin() + Serializer::kHeaderSize);
  // Puts a hand-made tail behind a valid header, for records that break off inside the name.
  auto headerThen = [&](Bytes tail) {
    Bytes b = header;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  struct Case {
    const char* label;
    Bytes bytes;
  };
  // The length cases sit on exact edges. 8 + 13 covers the name, the 12 value bytes and the end
  // byte, so it reaches the end of the data but leaves no values; 8 + 14 is one too many. In 88 80
  // 80 80 10 the last byte adds 2 to the power 32, which 32-bit arithmetic drops, leaving a
  // believable 8. 88 00 also means 8, but is refused because each length may have only one form.
  const Case cases[] = {
      {"nothing", {}},
      {"one extra byte", extra},
      {"one byte missing", missing},
      {"the header alone", header},
      {"other class name, same length", Shaped([](Shape& s) { s.className = "SpellHitDatb"; })},
      {"other class name", Shaped([](Shape& s) { s.className = "System.Diagnostics.Process"; })},
      {"other library", Shaped([](Shape& s) { s.library = "mscorlib, Version=4.0.0.0, Culture=neutral"; })},
      {"member names reordered",
       Shaped([](Shape& s) { s.members = {"attackerID", "spellName", "hitDirX", "hitDirY"}; })},
      {"a member renamed", Shaped([](Shape& s) { s.members[3] = "hitDirZ"; })},
      {"a fifth member", Shaped([](Shape& s) { s.members.push_back("extra"); })},
      {"attacker as a float", Shaped([](Shape& s) { s.primitiveKinds = {11, 11, 11}; })},
      {"name as a primitive", Shaped([](Shape& s) { s.memberKinds = {0, 0, 0, 0}; })},
      {"attacker as an object", Shaped([](Shape& s) { s.memberKinds = {1, 2, 0, 0}; })},
      {"null record in place of the name",
       Shaped([](Shape& s) { s.nameHead = {10}; s.namePrefix = Bytes{}; s.name.clear(); })},
      {"member reference in place of the name",
       Shaped([](Shape& s) { s.nameHead = {9, 1, 0, 0, 0}; s.namePrefix = Bytes{}; s.name.clear(); })},
      {"name with another object id", Shaped([](Shape& s) { s.nameHead = {6, 4, 0, 0, 0}; })},
      {"wrong message end", Shaped([](Shape& s) { s.end = {12}; })},
      {"no message end", Shaped([](Shape& s) { s.end = {}; })},
      {"length prefix cut off", headerThen({6, 3, 0, 0, 0, 0x80})},
      {"length prefix past the end", headerThen({6, 3, 0, 0, 0, 0xC8, 0x01, 'F', 'i', 'r', 'e', 'b'})},
      {"length swallowing the values", Shaped([](Shape& s) { s.namePrefix = Bytes{8 + 13}; })},
      {"length one past the end", Shaped([](Shape& s) { s.namePrefix = Bytes{8 + 14}; })},
      {"six-byte varint", Shaped([](Shape& s) { s.namePrefix = Bytes{0x88, 0x80, 0x80, 0x80, 0x80, 0x00}; })},
      {"five-byte varint over int32", Shaped([](Shape& s) { s.namePrefix = Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}; })},
      {"five-byte varint whose high bits wrap to the true length",
       Shaped([](Shape& s) { s.namePrefix = Bytes{0x88, 0x80, 0x80, 0x80, 0x10}; })},
      {"length in a longer form than needed", Shaped([](Shape& s) { s.namePrefix = Bytes{0x88, 0x00}; })},
      {"name cut inside a letter", Shaped([](Shape& s) { s.name = "Fire\xC3"; })},
      {"overlong letter", Shaped([](Shape& s) { s.name = "\xC0\xAF"; })},
      {"surrogate", Shaped([](Shape& s) { s.name = "\xED\xA0\x80"; })},
      {"beyond U+10FFFF", Shaped([](Shape& s) { s.name = "\xF4\x90\x80\x80"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(Serializer::Deserialize(c.bytes));
  }
}

TEST(SerializerTest, RejectsEveryTruncationAndEveryChangedHeaderByte) {
  // Begins with no bytes at all and stops one short of the full record, which is the only length
  // that may be read.
  for (std::size_t n = 0; n < kFireball.size(); ++n) {
    SCOPED_TRACE("first " + std::to_string(n) + " bytes");
    EXPECT_FALSE(Serializer::Deserialize(std::span(kFireball.data(), n)));
  }
  // The five bytes after the header are the name record's type and object id, fixed as well. The
  // loop stops there because a flip further on can still give a valid record: F with its lowest
  // bit changed is G.
  for (std::size_t i = 0; i < Serializer::kHeaderSize + 5; ++i) {
    for (std::uint8_t flip : {0x01, 0x80}) {
      SCOPED_TRACE("byte " + std::to_string(i) + " xor " + std::to_string(flip));
      Bytes b = kFireball;
      b[i] ^= flip;
      EXPECT_FALSE(Serializer::Deserialize(b));
    }
  }
}

TEST(SerializerTest, NameThatIsNotUtf8IsNotWritten) {
  WorldConfig config;
  config.name = "serializer";
  World world(config);
  // The scope must be open around the call, since the error is looked for in this world's log.
  World::Scope scope(world);
  // The byte FF occurs in no UTF-8 text, so the writer has to refuse the name that the reader
  // would refuse.
  EXPECT_FALSE(Serializer::Serialize(SpellHitData{"bad\xFF", 1, 0, 0}));
  EXPECT_TRUE(world.GetLog().Contains("UTF-8", LogLevel::Error));
}

}  // namespace
}  // namespace qm
