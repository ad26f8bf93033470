/*
 * Turns a spell hit record into hex text and hex text back into a line of JSON. RunHitCommand
 * picks Encode or Decode by the first argument and hands over the whole list, so their own
 * arguments start at index 1. Encode parses its options and prints the bytes Serializer makes;
 * Decode collects the bytes with ParseHex and lets Serializer judge them. Bad usage goes through
 * Usage to the error stream and gives 2, while bytes that are no record are answered on the output
 * stream and give 1. Nothing is kept between calls.
 */
#include "app/tool/HitCommand.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string_view>

#include "app/args/ProgramArgs.h"
#include "net/Serializer.h"

namespace qm::tool {

namespace {

constexpr const char* kUsage = kHitUsage;

// Returns the exit code for bad usage, so a caller can report and leave in one return statement.
int Usage(std::ostream& err, std::string_view problem) {
  err << "quillmarch-tool hit: " << problem << " (usage: " << kUsage << ")\n";
  return 2;
}

// Written out instead of std::isspace, which depends on the locale and may not be given a negative
// char.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whitespace anywhere is ignored, so wrapped hex dumps read as one.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  // The first digit of a pair waits here; -1 means none is waiting. For "4 a" it holds 4 across
  // the space, then 4 * 16 + 10 gives the byte 74.
  int high = -1;
  for (char c : text) {
    if (IsSpace(c)) continue;
    int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + d));
    high = -1;
  }
  // A digit still waiting means an odd count, which is refused. Empty text passes as zero bytes
  // and is left to Serializer to judge.
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: bytes of UTF-8 text would be negative there and
        // be taken for control characters. They pass through unchanged instead.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// JSON has no number for NaN or infinity, so these become strings. Nine significant digits are
// enough to read the same float back.
std::string JsonFloat(float f) {
  if (std::isnan(f)) return "\"nan\"";
  if (std::isinf(f)) return f > 0 ? "\"inf\"" : "\"-inf\"";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  return buf;
}

int Encode(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<std::string> spell;
  std::optional<std::int32_t> attacker;
  std::optional<float> dirX, dirY;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& opt = args[i];
    std::size_t values = opt == "--dir" ? 2 : 1;
    if (opt != "--spell" && opt != "--attacker" && opt != "--dir") return Usage(err, "unknown option '" + opt + "'");
    // Counts what follows the option: for "encode --dir 1" one argument is left where two are
    // needed, so the reads at i + 1 and i + 2 stay inside the list.
    if (args.size() - i - 1 < values) return Usage(err, opt + " needs a value");
    // dirX can stand for the pair, since both numbers are set together or the command ends.
    if ((opt == "--spell" && spell) || (opt == "--attacker" && attacker) || (opt == "--dir" && dirX))
      return Usage(err, opt + " given twice");
    if (opt == "--spell") {
      spell = args[i + 1];
    } else if (opt == "--attacker") {
      attacker = qm::args::Number<std::int32_t>(args[i + 1]);
      if (!attacker) return Usage(err, "--attacker needs a 32-bit integer, not '" + args[i + 1] + "'");
    } else {
      dirX = qm::args::Number<float>(args[i + 1]);
      dirY = qm::args::Number<float>(args[i + 2]);
      if (!dirX || !dirY) return Usage(err, "--dir needs two numbers, not '" + args[i + 1] + " " + args[i + 2] + "'");
    }
    // Steps over the values, so a negative number after --dir or --attacker is never taken for an
    // option.
    i += values;
  }
  if (!spell || !attacker || !dirX) return Usage(err, "encode needs --spell, --attacker and --dir");

  SpellHitData hit{*spell, *attacker, *dirX, *dirY};
  // Asked before Serialize, whose result is used below without another test.
  if (!Serializer::CanSerialize(hit)) return Usage(err, "the spell name must be UTF-8 text");
  std::optional<std::vector<std::uint8_t>> bytes = Serializer::Serialize(hit);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes->size() * 2);
  for (std::uint8_t b : *bytes) {
    // The high half comes first, as ParseHex expects: 0x4a becomes "4a".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  out << hex << '\n';
  return 0;
}

int Decode(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) return Usage(err, args.size() < 2 ? "decode needs HEX or -" : "decode takes one HEX argument");
  std::string text = args[1];
  // "-" reads the input stream to its end; line breaks in it do no harm because ParseHex skips
  // them.
  if (text == "-") text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::optional<std::vector<std::uint8_t>> bytes = ParseHex(text);
  if (!bytes) return Usage(err, "HEX must be pairs of hex digits");

  std::optional<SpellHitData> hit = Serializer::Deserialize(*bytes);
  if (!hit) {
    out << "rejected\n";
    return 1;
  }
  out << "{\"spellName\":" << JsonString(hit->spellName) << ",\"attackerID\":" << hit->attackerID
      << ",\"hitDirX\":" << JsonFloat(hit->hitDirX) << ",\"hitDirY\":" << JsonFloat(hit->hitDirY) << "}\n";
  return 0;
}

}  // namespace

int RunHitCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  if (args.empty()) return Usage(err, "missing encode or decode");
  if (args[0] == "encode") return Encode(args, out, err);
  if (args[0] == "decode") return Decode(args, in, out, err);
  return Usage(err, "unknown subcommand '" + args[0] + "'");
}

}  // namespace qm::tool
