/*
 * Splits compound arguments into range-checked parts and reports bad ones. The two parsers write
 * their outputs after every part has passed, so a caller's defaults survive a false return.
 */
#include "app/args/ProgramArgs.h"

#include <cstdio>
#include <cstdlib>

namespace qm::args {

bool ParseHostPort(const std::string& text, std::string& host, std::uint16_t& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  // "localhost:" leaves an empty port, which Number refuses.
  const std::optional<unsigned> p = Number<unsigned>(std::string_view(text).substr(colon + 1), 1, 65535);
  if (!p) return false;
  host = text.substr(0, colon);
  port = static_cast<std::uint16_t>(*p);
  return true;
}

bool ParseSize(std::string_view text, int lo, int hi, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) return false;
  const std::optional<int> w = Number<int>(text.substr(0, x), lo, hi);
  // "640x480x2" fails here, since "480x2" is not wholly a number.
  const std::optional<int> h = Number<int>(text.substr(x + 1), lo, hi);
  if (!w || !h) return false;
  width = *w;
  height = *h;
  return true;
}

int Bad(const char* program, const std::string& line) {
  std::fprintf(stderr, "%s: %s (see --help)\n", program, line.c_str());
  return 2;
}

void Exit(const char* program, const std::string& line) {
  Bad(program, line);
  std::exit(2);
}

}  // namespace qm::args
