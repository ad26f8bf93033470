#include "app/tool/ToolArgs.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace qm::tool {

int UsageError(const char* command, const char* usage, const std::string& problem) {
  std::fprintf(stderr, "quillmarch-tool %s: %s (usage: %s)\n", command, problem.c_str(), usage);
  return 2;
}

bool ParseSize(const std::string& s, int& width, int& height) {
  auto x = s.find('x');
  if (x == std::string::npos) return false;
  auto num = [](std::string_view v, int& out) {
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && end == v.data() + v.size() && out >= 16 && out <= 8192;
  };
  return num(std::string_view(s).substr(0, x), width) && num(std::string_view(s).substr(x + 1), height);
}

}  // namespace qm::tool
