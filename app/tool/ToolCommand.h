// quillmarch-tool subcommands. Each app/tool/*.cpp registers its commands
// with a static ToolCommand; main() dispatches on the first argument.
#pragma once

#include <string>
#include <vector>

namespace qm::tool {

// args excludes the program and the command name. Returns the exit code:
// 0 success, 1 the input was rejected or a check failed, 2 bad usage.
using ToolFn = int (*)(const std::vector<std::string>& args);

struct ToolCommand {
  ToolCommand(const char* name, const char* usage, ToolFn fn);
};

}  // namespace qm::tool
