// `quillmarch-tool hit`: encode a hit record to hex, or decode hex to one
// JSON line. The streams are parameters so tests can drive the command.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qm::tool {

inline constexpr const char* kHitUsage = "hit encode --spell NAME --attacker N --dir X Y | hit decode HEX|-";

// Exit code: 0 done, 1 the bytes are not a hit record, 2 bad usage.
int RunHitCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace qm::tool
