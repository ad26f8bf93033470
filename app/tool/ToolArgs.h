// Argument handling that several quillmarch-tool commands share.
#pragma once

#include <string>

namespace qm::tool {

// Writes "quillmarch-tool COMMAND: PROBLEM (usage: USAGE)" to standard
// error and returns 2, the exit code for bad usage.
int UsageError(const char* command, const char* usage, const std::string& problem);

// "WxH" with each side a whole number from 16 to 8192.
bool ParseSize(const std::string& s, int& width, int& height);

}  // namespace qm::tool
