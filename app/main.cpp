// quillmarch: the game client.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: quillmarch [options]\n"
      "\n"
      "Quillmarch: a 2D arena game for two to four players.\n"
      "\n"
      "options:\n"
      "  --help            print this help and exit\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    std::fprintf(stderr, "quillmarch: unknown option '%s' (see --help)\n", argv[i]);
    return 2;
  }
  std::puts("quillmarch: the game is not built yet; this build has the engine core only.");
  return 0;
}
