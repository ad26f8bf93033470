// `quillmarch-tool hit` on the program's own streams; the command is in
// HitCommand.cpp, which tests drive through the tool library.
#include <iostream>
#include <string>
#include <vector>

#include "app/tool/HitCommand.h"
#include "app/tool/ToolCommand.h"

namespace qm::tool {
namespace {

int HitMain(const std::vector<std::string>& args) { return RunHitCommand(args, std::cin, std::cout, std::cerr); }

const ToolCommand kHitCommand("hit", kHitUsage, &HitMain);

}  // namespace
}  // namespace qm::tool
