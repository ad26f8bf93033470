// Which file of the web root answers an HTTP request path, decided without
// touching a socket, so every refusal can be tested as a table.
//
// The path is taken as it came on the wire (still percent-encoded): it is
// decoded here once, strictly, so that an encoded dot, slash or NUL cannot
// slip past a check that looked at the other form. Then every segment must
// be a plain name (no "." or ".." and no hidden file), and the file's real
// path (symlinks resolved) must still lie inside the root's real path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

struct WebFile {
  int status = 404;     // 200, or the refusal's HTTP status
  std::string reason;   // why it was refused, for the log
  std::string path;     // the file to send (its .gz sibling when gzip is set)
  std::string mime;
  bool gzip = false;    // send with Content-Encoding: gzip
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds
};

// `root` must be an absolute, real path (see RealDirectory). `acceptsGzip`:
// the request's Accept-Encoding allows gzip; a pre-compressed "name.gz"
// beside the file, no older than it, is then chosen.
WebFile ResolveWebFile(const std::string& root, std::string_view rawPath, bool acceptsGzip);

// The media type for a file name, by its extension.
const char* WebMimeType(std::string_view name);

// Whether an Accept-Encoding header value allows gzip.
bool AcceptsGzip(std::string_view acceptEncoding);

// The real absolute path of a directory, or empty when it is none.
std::string RealDirectory(const std::string& dir);

}  // namespace qm
