// quillmarch-tool: maintenance commands for maps, content and hit records.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/args/GameIdentity.h"
#include "app/tool/ToolCommand.h"

namespace qm::tool {
namespace {
// `usage` is kept as a pointer, so the text must live as long as the program.
struct Entry {
  const char* usage;
  ToolFn fn;
};
// A function-local static, so the table exists before the first ToolCommand uses it, whichever
// source file's static objects are constructed first. The map also makes the help list commands in
// name order.
std::map<std::string, Entry>& Commands() {
  static std::map<std::string, Entry> commands;
  return commands;
}
void PrintUsage(std::FILE* out) {
  std::fputs("usage: quillmarch-tool COMMAND [ARGS]\n\nMaintenance commands for Quillmarch.\n\ncommands:\n", out);
  for (auto& [name, e] : Commands()) std::fprintf(out, "  %s\n", e.usage);
  std::fputs("  --help    print this help and exit\n", out);
}
}  // namespace

// Runs before main() for static commands. A second command with the same name replaces the first.
ToolCommand::ToolCommand(const char* name, const char* usage, ToolFn fn) { Commands()[name] = {usage, fn}; }

}  // namespace qm::tool

int main(int argc, char** argv) {
  qm::SetApplication(qm::GameIdentity());
  using namespace qm::tool;
  if (argc < 2) {
    std::fprintf(stderr, "quillmarch-tool: missing command (see --help)\n");
    return 2;
  }
  std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    PrintUsage(stdout);
    return 0;
  }
  auto it = Commands().find(cmd);
  if (it == Commands().end()) {
    std::fprintf(stderr, "quillmarch-tool: unknown command '%s' (see --help)\n", cmd.c_str());
    return 2;
  }
  // With no arguments after the command, both pointers are equal and the list is empty.
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second.fn(args);
}
