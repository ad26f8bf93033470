/*
 * Splits an HTTP/1.x request head held in memory and refuses it at the first thing that does not
 * fit. ParseHttpHead cuts the text line by line at CRLF, runs each piece through the character
 * checks and copies what passes into an HttpHead, so the result does not depend on the caller's
 * buffer. The lookups on that result compare names through EqualsNoCase, which folds ASCII letters
 * only.
 */
#include "platform/multiplayer/HttpHead.h"

namespace qm {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// RFC 9110's tchar: what a method or a header name may hold.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A header value: visible characters, spaces and tabs (no control bytes, so
// no NUL or bare CR smuggled into what a check reads).
bool IsFieldValue(std::string_view s) {
  for (char c : s) {
    // Through unsigned char, bytes from 0x80 up pass; where char is signed they would be negative,
    // fall below 0x20 and be refused.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Each piece between commas is trimmed and compared whole: "keep-alive, Upgrade" holds "upgrade",
// while "upgrades" does not.
bool HasTokenNoCase(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (EqualsNoCase(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The view points into `headers`, so it is valid only while that entry stays unchanged. An absent
// header and one with an empty value look the same here; Has tells them apart.
std::string_view HttpHead::Header(std::string_view name) const {
  for (auto& [n, v] : headers)
    if (EqualsNoCase(n, name)) return v;
  return {};
}

bool HttpHead::Has(std::string_view name) const {
  for (auto& h : headers)
    if (EqualsNoCase(h.first, name)) return true;
  return false;
}

int ParseHttpHead(std::string_view head, std::size_t maxHeaders, HttpHead& out, std::string& why) {
  // Nothing of an earlier parse remains. A refusal after the request line leaves `out` partly
  // filled, so use it only when 0 is returned.
  out = HttpHead{};
  auto line = [&head](std::string_view& l) {
    const std::size_t end = head.find("\r\n");
    if (end == std::string_view::npos) return false;
    l = head.substr(0, end);
    head.remove_prefix(end + 2);
    return true;
  };
  std::string_view request;
  if (!line(request)) {
    why = "malformed request head (no request line)";
    return 400;
  }
  const std::size_t sp1 = request.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : request.find(' ', sp1 + 1);
  // Exactly two spaces must be present: a doubled space after the method makes three and is
  // refused.
  if (sp2 == std::string_view::npos || request.find(' ', sp2 + 1) != std::string_view::npos) {
    why = "malformed request head (not METHOD TARGET VERSION)";
    return 400;
  }
  const std::string_view method = request.substr(0, sp1), target = request.substr(sp1 + 1, sp2 - sp1 - 1),
                         version = request.substr(sp2 + 1);
  if (!IsToken(method)) {
    why = "malformed request head (bad method)";
    return 400;
  }
  if (target.empty() || target.front() != '/' || !IsFieldValue(target) || target.find('\t') != std::string_view::npos) {
    why = "malformed request head (the target is not a path)";
    return 400;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    why = "malformed request head (version '" + std::string(version.substr(0, 16)) + "')";
    // "HTTP/2.0" gives 505, "FTP/1.0" gives 400.
    return version.starts_with("HTTP/") ? 505 : 400;
  }
  out.method = std::string(method);
  out.target = std::string(target);
  out.path = std::string(target.substr(0, target.find('?')));
  out.minorVersion = version.back() - '0';
  std::string_view l;
  while (line(l)) {
    // The blank line is tested before the limit, so a head with exactly maxHeaders fields is
    // accepted and one more gives 431.
    if (l.empty()) return 0;
    if (out.headers.size() >= maxHeaders) {
      why = "more than " + std::to_string(maxHeaders) + " headers";
      return 431;
    }
    const std::size_t colon = l.find(':');
    // A folded line (leading space) or a space before the colon is how
    // requests get smuggled past a proxy: refused.
    if (colon == std::string_view::npos || !IsToken(l.substr(0, colon))) {
      why = "malformed request head (bad header line)";
      return 400;
    }
    const std::string_view value = Trim(l.substr(colon + 1));
    if (!IsFieldValue(value)) {
      why = "malformed request head (a control character in a header)";
      return 400;
    }
    out.headers.emplace_back(std::string(l.substr(0, colon)), std::string(value));
  }
  why = "malformed request head (no blank line)";
  return 400;
}

}  // namespace qm
