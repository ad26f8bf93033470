/*
 * Finds content files by a path without extension and reads or lists them. LoadText and Exists
 * both go through Resolve, which checks the path, scans its folder and picks one file. List gives
 * names that, joined to the folder, can be passed back to LoadText. Nothing is cached: each call
 * looks at the disk again.
 */
#include "platform/resources/Resources.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/engine/Log.h"

namespace qm {

namespace fs = std::filesystem;

namespace {
void Report(Log* log, const std::string& text) {
  if (log) {
    log->Error(text);
  } else {
    LogError(text);
  }
}

// Resource paths come from content and peers (room properties name maps):
// they must stay inside the root.
bool SafeRelative(std::string_view path) {
  // The empty test comes first because front() needs a character. It also means that List cannot
  // be asked for the root itself.
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  fs::path p(path);
  // Compares whole path parts, so "a..b" is allowed and "a/../b" is not.
  for (auto& part : p)
    if (part == "..") return false;
  return true;
}
}  // namespace

Resources::Resources(std::string root) : root_(root.empty() ? DefaultRoot() : std::move(root)) {}

// The first that applies wins: a non-empty environment variable, a "content" folder in the working
// directory, the folder set at build time, then plain "content", whether it exists or not.
std::string Resources::DefaultRoot() {
  if (const char* e = std::getenv("QM_CONTENT_DIR"); e && *e) return e;
  std::error_code ec;
  if (fs::is_directory("content", ec)) return "content";
#ifdef QM_CONTENT_DIR
  return QM_CONTENT_DIR;
#else
  return "content";
#endif
}

std::optional<std::string> Resources::Resolve(std::string_view path) const {
  if (!SafeRelative(path)) return std::nullopt;
  fs::path full = fs::path(root_) / fs::path(path);
  fs::path dir = full.parent_path();
  // The full last part, dots included: "Maps/a.b" finds "a.b.json", while "Maps/a.json" would need
  // a file like "a.json.txt".
  std::string stem = full.filename().string();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  std::vector<fs::path> matches;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    if (e.path().stem().string() == stem && e.path().has_extension()) matches.push_back(e.path());
  }
  if (matches.empty()) return std::nullopt;
  // Directory order is unspecified, so sorting makes the choice repeatable: of "m.bin", "m.json"
  // and "m.txt" the JSON file wins, and without it "m.bin".
  std::sort(matches.begin(), matches.end(), [](const fs::path& a, const fs::path& b) {
    bool aj = a.extension() == ".json", bj = b.extension() == ".json";
    if (aj != bj) return aj;
    return a < b;
  });
  return matches.front().string();
}

bool Resources::Exists(std::string_view path) const { return Resolve(path).has_value(); }

std::optional<std::string> Resources::LoadText(std::string_view path, Log* log) const {
  auto file = Resolve(path);
  if (!file) {
    Report(log, "The resource '" + std::string(path) + "' cannot be found.");
    return std::nullopt;
  }
  std::ifstream in(*file, std::ios::binary);
  if (!in) {
    Report(log, "The resource '" + std::string(path) + "' cannot be read.");
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file gives an empty string, not a missing value.
  return ss.str();
}

std::vector<std::string> Resources::List(std::string_view folder, Log* log) const {
  std::vector<std::string> names;
  std::error_code ec;
  fs::path dir = fs::path(root_) / fs::path(folder);
  if (!SafeRelative(folder) || !fs::is_directory(dir, ec)) {
    Report(log, "The resource folder '" + std::string(folder) + "' cannot be found.");
    return names;
  }
  for (auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec) || !e.path().has_extension()) continue;
    std::string stem = e.path().stem().string();
    // Skips hidden files such as ".notes.txt", whose stem is ".notes".
    if (stem.empty() || stem.front() == '.') continue;
    names.push_back(stem);
  }
  std::sort(names.begin(), names.end());
  // unique drops only neighbours, so it relies on the sort above. "a.json" and "a.txt" become one
  // "a".
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace qm
