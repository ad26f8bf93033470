/*
 * Maps a raw request path to one regular file under the web root, or to an HTTP status with a
 * reason. ResolveWebFile drops the query, has SplitPath decode and check the segments, joins them
 * onto the root, then asks RealFileInside where the result lies once symlinks are followed. It
 * does so for the plain file and, when the client takes gzip, for its .gz sibling, and picks
 * between them by modification time. No state is kept between calls, so a file changed on disk is
 * seen by the next request.
 */
#include "platform/multiplayer/WebStaticFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace qm {

namespace {

constexpr std::size_t kMaxPathBytes = 1024;
constexpr std::size_t kMaxSegments = 32;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

WebFile Refusal(int status, std::string reason) {
  WebFile f;
  f.status = status;
  f.reason = std::move(reason);
  return f;
}

// Decoded path segments, or a refusal.
bool SplitPath(std::string_view raw, std::vector<std::string>& segments, WebFile& refusal) {
  if (raw.empty() || raw.front() != '/') {
    refusal = Refusal(400, "not an absolute path");
    return false;
  }
  if (raw.size() > kMaxPathBytes) {
    refusal = Refusal(414, "path over " + std::to_string(kMaxPathBytes) + " bytes");
    return false;
  }
  std::string cur;
  // Splitting after decoding would let "%2f" make a separator; decoding a
  // segment at a time keeps it a character, refused below.
  auto finish = [&]() -> bool {
    if (cur.empty()) return true;  // "//" or a trailing "/"
    // Runs on the decoded segment, so "%2e%2e" arrives here as ".." and is refused the same way. A
    // name such as "a.b" passes, because just the first character counts.
    if (cur.front() == '.') {
      refusal = Refusal(403, cur == "." || cur == ".." ? "path climbs out of the web root" : "hidden file");
      return false;
    }
    segments.push_back(std::move(cur));
    cur.clear();
    if (segments.size() > kMaxSegments) {
      refusal = Refusal(414, "path deeper than " + std::to_string(kMaxSegments));
      return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '/') {
      if (!finish()) return false;
      continue;
    }
    if (c == '%') {
      // Both digits must lie inside the path, so a trailing "%4" gives -1 and is refused. For
      // "%41" the result is 4 * 16 + 1 = 65, the letter A, and i then skips the two digits.
      const int hi = i + 2 < raw.size() ? HexDigit(raw[i + 1]) : -1;
      const int lo = i + 2 < raw.size() ? HexDigit(raw[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        refusal = Refusal(400, "bad percent escape");
        return false;
      }
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    const auto u = static_cast<unsigned char>(c);
    // Tests the decoded byte, so "%00" is caught here; a NUL let through would cut short the C
    // string handed to stat and realpath. The unsigned copy keeps the bytes of UTF-8 names, 0x80
    // and up, from comparing as negative and being refused.
    if (u < 0x20 || u == 0x7f) {
      refusal = Refusal(400, "control character in path");
      return false;
    }
    if (c == '/' || c == '\\') {
      refusal = Refusal(403, "encoded separator in path");
      return false;
    }
    cur.push_back(c);
  }
  return finish();
}

bool StatFile(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// Both paths must already be resolved. The character after the prefix has to be a slash, or with
// root "/srv/web" the file "/srv/web2/x" would count as inside; "/" is handled apart because it
// already ends in that slash.
bool Inside(const std::string& root, const std::string& real) {
  if (root == "/") return real.size() > 1;
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

// The real path of an existing regular file inside the root, or empty.
std::string RealFileInside(const std::string& root, const std::string& path, bool& outside) {
  outside = false;
  char buf[PATH_MAX];
  // realpath fails when the file does not exist, which leaves outside false, so the caller can
  // tell a missing file (404) from one that a symlink leads out of the root (403).
  if (!::realpath(path.c_str(), buf)) return {};
  std::string real(buf);
  if (!Inside(root, real)) {
    outside = true;
    return {};
  }
  struct stat st {};
  if (!StatFile(real, st) || !S_ISREG(st.st_mode)) return {};
  return real;
}

}  // namespace

const char* WebMimeType(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".wav", "audio/wav"},
      {".ttf", "font/ttf"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".data", "application/octet-stream"},
      {".gz", "application/gzip"},
  }};
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot);
    // The name's letters are folded but the table's are not, so a new entry must be in lower case.
    // "APP.JS" finds ".js".
    for (auto& [e, type] : kTypes)
      if (e.size() == ext.size() && std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
          }))
        return type;
  }
  return "application/octet-stream";
}

bool AcceptsGzip(std::string_view v) {
  // Tokens separated by commas, each with optional ";q=..."; q=0 refuses.
  std::size_t at = 0;
  while (at <= v.size()) {
    std::size_t end = v.find(',', at);
    if (end == std::string_view::npos) end = v.size();
    std::string_view item = v.substr(at, end - at);
    at = end + 1;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    const std::size_t semi = item.find(';');
    std::string_view token = trim(item.substr(0, semi));
    // The first gzip or * item decides and later ones are not looked at: "br, gzip;q=0.5" gives
    // true, "gzip;q=0" gives false.
    if (token != "gzip" && token != "*") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = trim(item.substr(semi + 1));
    if (params.rfind("q=", 0) != 0) return true;
    const std::string q(params.substr(2));
    return std::strtod(q.c_str(), nullptr) > 0;
  }
  return false;
}

std::string RealDirectory(const std::string& dir) {
  char buf[PATH_MAX];
  if (dir.empty() || !::realpath(dir.c_str(), buf)) return {};
  struct stat st {};
  if (!StatFile(buf, st) || !S_ISDIR(st.st_mode)) return {};
  return buf;
}

WebFile ResolveWebFile(const std::string& root, std::string_view rawPath, bool acceptsGzip) {
  if (root.empty()) return Refusal(404, "no web root");
  const std::size_t cut = rawPath.find_first_of("?#");
  if (cut != std::string_view::npos) rawPath = rawPath.substr(0, cut);
  std::vector<std::string> segments;
  WebFile refusal;
  if (!SplitPath(rawPath, segments, refusal)) return refusal;

  std::string path = root;
  for (auto& s : segments) path += "/" + s;
  struct stat st {};
  if (StatFile(path, st) && S_ISDIR(st.st_mode)) {
    // No listing: a folder answers with its index page or not at all.
    path += "/index.html";
    // Keeps the media type right: "/" has no segments of its own and must be typed as index.html.
    segments.push_back("index.html");
  }
  bool outside = false;
  const std::string real = RealFileInside(root, path, outside);
  if (outside) return Refusal(403, "resolves outside the web root");
  bool gzOutside = false;
  const std::string realGz = acceptsGzip ? RealFileInside(root, path + ".gz", gzOutside) : std::string();
  if (gzOutside) return Refusal(403, "resolves outside the web root");
  if (real.empty() && realGz.empty()) return Refusal(404, "no such file");

  WebFile f;
  f.status = 200;
  // Typed by the requested name, not by the .gz, so app.js sent packed is still text/javascript.
  f.mime = WebMimeType(segments.empty() ? std::string_view() : std::string_view(segments.back()));
  struct stat plain {}, packed {};
  const bool havePlain = !real.empty() && StatFile(real, plain);
  const bool haveGz = !realGz.empty() && StatFile(realGz, packed);
  // A .gz older than its original is left over from an earlier build.
  if (haveGz && (!havePlain || packed.st_mtime >= plain.st_mtime)) {
    // A .gz with no plain file beside it is sent as well; a client that does not accept gzip gets
    // 404 for that same path.
    f.path = realGz;
    f.gzip = true;
    f.size = static_cast<std::uint64_t>(packed.st_size);
    f.mtime = packed.st_mtime;
    return f;
  }
  if (!havePlain) return Refusal(404, "no such file");
  f.path = real;
  f.size = static_cast<std::uint64_t>(plain.st_size);
  f.mtime = plain.st_mtime;
  return f;
}

}  // namespace qm
