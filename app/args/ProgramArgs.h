// What every program's command line shares: numbers, HOST:PORT, WxH and
// the one line a bad argument gets. Standard C++ only, so the browser
// build links it too.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::args {

// The whole of `text` as a number of type T (no sign but '-', no spaces),
// or nothing.
template <class T>
std::optional<T> Number(std::string_view text) {
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The same, within lo..hi (so never NaN).
template <class T>
std::optional<T> Number(std::string_view text, T lo, T hi) {
  std::optional<T> v = Number<T>(text);
  if (!v || !(*v >= lo && *v <= hi)) return std::nullopt;
  return v;
}

// HOST:PORT with a host and a port of 1..65535; the last colon splits.
bool ParseHostPort(const std::string& text, std::string& host, std::uint16_t& port);

// "WxH" with each side a whole number from lo to hi.
bool ParseSize(std::string_view text, int lo, int hi, int& width, int& height);

// Writes "PROGRAM: LINE (see --help)" to standard error and returns 2, the
// exit code for bad arguments; Exit also exits with it.
int Bad(const char* program, const std::string& line);
[[noreturn]] void Exit(const char* program, const std::string& line);

}  // namespace qm::args
