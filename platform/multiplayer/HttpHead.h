// An HTTP/1.x request head as the web port reads it: the request line and
// the header fields, checked strictly and without touching a socket, so
// every refusal can be tested as a table. Anything odd is refused rather
// than guessed at: the head comes from anyone on the network.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

struct HttpHead {
  std::string method;
  std::string target;  // as on the wire, still percent-encoded
  std::string path;    // the target up to '?'
  int minorVersion = 1;  // HTTP/1.minorVersion
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of a header (names compare without case); empty when
  // absent.
  std::string_view Header(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// Parses `head` (everything up to and including the blank line). Returns
// 0 and fills `out`, or the HTTP status to refuse with and `why`.
int ParseHttpHead(std::string_view head, std::size_t maxHeaders, HttpHead& out, std::string& why);

bool EqualsNoCase(std::string_view a, std::string_view b);
// Whether a comma-separated header value holds `token` (without case).
bool HasTokenNoCase(std::string_view list, std::string_view token);

}  // namespace qm
