// Drives `quillmarch-tool hit` through its command function.
#include "app/tool/HitCommand.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qm::tool {
namespace {

// The known record for spell Fireball, attacker 2, direction 0.6 -0.8. The encode, decode and
// rejection tests all lean on it, so a change to the record's layout shows up here.
constexpr const char* kFireballHex =
    "0001000000ffffffff01000000000000000c020000004652756e657765617665"
    "2d4172656e612c2056657273696f6e3d302e302e302e302c2043756c74757265"
    "3d6e65757472616c2c205075626c69634b6579546f6b656e3d6e756c6c050100"
    "00000c5370656c6c4869744461746104000000097370656c6c4e616d650a6174"
    "7461636b657249440768697444697258076869744469725901000000080b0b02"
    "0000000603000000084669726562616c6c020000009a99193fcdcc4cbf0b";

struct Outcome {
  int code;
  std::string out, err;
};

// Runs the command in-process on string streams. args starts at the subcommand, and input is what
// "decode -" reads.
Outcome Hit(std::vector<std::string> args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  int code = RunHitCommand(args, in, out, err);
  return {code, out.str(), err.str()};
}

std::string Encoded(std::vector<std::string> args) {
  args.insert(args.begin(), "encode");
  Outcome r = Hit(args);
  EXPECT_EQ(r.code, 0) << r.err;
  // Drops the closing newline, so the hex can go straight back in as an argument to decode.
  return r.out.empty() ? "" : r.out.substr(0, r.out.size() - 1);
}

TEST(HitCommandTest, EncodePrintsTheRecordAsLowercaseHex) {
  Outcome r = Hit({"encode", "--spell", "Fireball", "--attacker", "2", "--dir", "0.6", "-0.8"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string(kFireballHex) + "\n");
  EXPECT_EQ(r.err, "");
  // Options in any order.
  EXPECT_EQ(Encoded({"--dir", "0.6", "-0.8", "--attacker", "2", "--spell", "Fireball"}), kFireballHex);
}

TEST(HitCommandTest, DecodePrintsOneJsonLine) {
  Outcome r = Hit({"decode", kFireballHex});
  EXPECT_EQ(r.code, 0);
  // Nine significant digits are enough to restore a float exactly, and they show that 0.6 is
  // stored as the nearest float, 0.600000024.
  EXPECT_EQ(r.out, "{\"spellName\":\"Fireball\",\"attackerID\":2,\"hitDirX\":0.600000024,\"hitDirY\":-0.800000012}\n");

  // Reading from the stream has to accept line breaks between the digits as well as upper-case
  // hex.
  std::string upperWrapped = std::string(kFireballHex).substr(0, 60) + "\n" + std::string(kFireballHex).substr(60) + "\n";
  for (char& c : upperWrapped) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Outcome fromStdin = Hit({"decode", "-"}, upperWrapped);
  EXPECT_EQ(fromStdin.code, 0);
  EXPECT_EQ(fromStdin.out, r.out);
}

TEST(HitCommandTest, DecodeEscapesTheNameAndSpellsOutSpecialFloats) {
  struct Case {
    std::vector<std::string> encodeArgs;
    std::string json;
  };
  // JSON has no number for nan or inf, so they become strings. 1e-40 is below the normal float
  // range and comes back with fewer exact digits, and -0 keeps its sign. The literal is split
  // before "clair" because a hex escape would otherwise swallow the c.
  const Case cases[] = {
      {{"--spell", "say \"hi\"\\\n\t\x01", "--attacker", "-7", "--dir", "nan", "inf"},
       "{\"spellName\":\"say \\\"hi\\\"\\\\\\n\\t\\u0001\",\"attackerID\":-7,\"hitDirX\":\"nan\",\"hitDirY\":\"inf\"}\n"},
      {{"--spell", "\xC3\x89" "clair", "--attacker", "2147483647", "--dir", "-inf", "1e-40"},
       "{\"spellName\":\"\xC3\x89" "clair\",\"attackerID\":2147483647,\"hitDirX\":\"-inf\",\"hitDirY\":9.9999461e-41}\n"},
      {{"--spell", "", "--attacker", "0", "--dir", "1", "-0"},
       "{\"spellName\":\"\",\"attackerID\":0,\"hitDirX\":1,\"hitDirY\":-0}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Outcome r = Hit({"decode", Encoded(c.encodeArgs)});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.json);
  }
}

TEST(HitCommandTest, DecodeOfBytesThatAreNoRecordPrintsRejected) {
  std::string extra = std::string(kFireballHex) + "00";
  std::string missing = std::string(kFireballHex).substr(0, std::string(kFireballHex).size() - 2);
  // The empty string is valid hex for zero bytes, so it exits 1 as a rejected record. Text that is
  // not hex at all, such as "zz", is a usage error and exits 2.
  for (const std::string& hex : {extra, missing, std::string("")}) {
    SCOPED_TRACE(hex);
    Outcome r = Hit({"decode", hex});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "rejected\n");
  }
}

TEST(HitCommandTest, BadUsageWritesOneLineAndExitsTwo) {
  // Each entry breaks one rule of the command line. 2147483648 is one more than a 32-bit int
  // holds, "bad\xFF" is not valid UTF-8, and "abc" has an odd number of digits.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"encode"},
      {"encode", "--spell", "Fireball", "--attacker", "2"},
      {"encode", "--spell", "Fireball", "--attacker", "2", "--dir", "1"},
      {"encode", "--spell", "Fireball", "--attacker", "two", "--dir", "1", "0"},
      {"encode", "--spell", "Fireball", "--attacker", "2147483648", "--dir", "1", "0"},
      {"encode", "--spell", "Fireball", "--attacker", "2", "--dir", "1", "north"},
      {"encode", "--spell", "A", "--spell", "B", "--attacker", "2", "--dir", "1", "0"},
      {"encode", "--spell", "Fireball", "--attacker", "2", "--dir", "1", "0", "--loud"},
      {"encode", "--spell", "bad\xFF", "--attacker", "2", "--dir", "1", "0"},
      {"decode"},
      {"decode", "00", "11"},
      {"decode", "abc"},
      {"decode", "zz"},
  };
  for (const auto& args : cases) {
    std::string label;
    for (auto& a : args) label += a + " ";
    SCOPED_TRACE(label);
    Outcome r = Hit(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    // Must come before the newline check: on empty text find gives npos and size() - 1 wraps to
    // the same value, so that check would pass.
    ASSERT_FALSE(r.err.empty());
    // The first newline is also the last character, so the message is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
  }
}

}  // namespace
}  // namespace qm::tool
