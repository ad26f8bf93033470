// Argument handling that several quillmarch-tool commands share.
#pragma once

#include <string>
#include <vector>

namespace qm::tool {

// Writes "quillmarch-tool COMMAND: PROBLEM (usage: USAGE)" to standard
// error and returns 2, the exit code for bad usage.
int UsageError(const char* command, const char* usage, const std::string& problem);

// The arguments of a command that draws: one FILE, [--size WxH] and, where
// it takes one, [--picture OUT.png]; each side of WxH is 16 to 8192.
struct PictureArgs {
  std::string file;
  std::string picture;
  int width = 1280, height = 720;
};

// Fills `out` from `args`. `fileKind` names FILE in the complaints ("one map
// file only"); --picture is an unknown option unless `takesPicture`. Returns
// 0, or what `usage` returned for the first complaint.
int ParsePictureArgs(const std::vector<std::string>& args, const char* fileKind, bool takesPicture,
                     int (*usage)(const std::string& problem), PictureArgs& out);

}  // namespace qm::tool
