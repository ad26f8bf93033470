/*
 * Turns bad command lines into one error line and exit code 2, and parses the arguments shared by
 * commands that draw. ParsePictureArgs stops at the first complaint and hands it to the caller's
 * `usage`, whose result it returns.
 */
#include "app/tool/ToolArgs.h"

#include "app/args/ProgramArgs.h"

#include <cstdio>
#include <string_view>

namespace qm::tool {

int UsageError(const char* command, const char* usage, const std::string& problem) {
  std::fprintf(stderr, "quillmarch-tool %s: %s (usage: %s)\n", command, problem.c_str(), usage);
  return 2;
}

// Options and the file may come in any order, and a repeated option overwrites the earlier value.
// `out` keeps whatever was parsed before a complaint.
int ParsePictureArgs(const std::vector<std::string>& args, const char* fileKind, bool takesPicture,
                     int (*usage)(const std::string& problem), PictureArgs& out) {
  const std::string kind = fileKind;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (takesPicture && args[i] == "--picture") {
      if (i + 1 >= args.size()) return usage("--picture takes a file");
      out.picture = args[++i];
    } else if (args[i] == "--size") {
      if (i + 1 >= args.size() || !qm::args::ParseSize(args[i + 1], 16, 8192, out.width, out.height)) return usage("--size takes WxH");
      ++i;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usage("unknown option '" + args[i] + "'");
    } else if (out.file.empty()) {
      out.file = args[i];
    } else {
      return usage("one " + kind + " file only");
    }
  }
  if (out.file.empty()) return usage("missing " + kind + " file");
  return 0;
}

}  // namespace qm::tool
