// What is handed to a share sheet: one file (no media type), a subject and a text.
#pragma once

#include <string>

namespace qm {

struct ShareRequest {
  std::string filePath;
  std::string subject;
  std::string text;
  bool operator==(const ShareRequest&) const = default;
};

}  // namespace qm
