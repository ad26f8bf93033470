/*
 * Parses hex colour strings into float colours, converts floats to bytes and blends two colours.
 * Malformed text gives an empty result instead of a default colour.
 */
#include "platform/render/Color.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
}  // namespace

std::optional<Color> Color::FromHex(std::string_view hex) {
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  int digits[8];
  // This length check also keeps the loop below within the eight digits.
  if (hex.size() != 3 && hex.size() != 6 && hex.size() != 8) return std::nullopt;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    digits[i] = HexValue(hex[i]);
    if (digits[i] < 0) return std::nullopt;
  }
  // Times 17 doubles a hex digit: 'a' is 10 and gives 170, the same as "aa".
  if (hex.size() == 3) return FromBytes(digits[0] * 17, digits[1] * 17, digits[2] * 17);
  auto pair = [&](int i) { return digits[i] * 16 + digits[i + 1]; };
  int a = hex.size() == 8 ? pair(6) : 255;
  return FromBytes(pair(0), pair(2), pair(4), a);
}

Color32 Color::ToBytes() const { return {ToByte(r), ToByte(g), ToByte(b), ToByte(a)}; }

Color Lerp(Color a, Color b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

}  // namespace qm
