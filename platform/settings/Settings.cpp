/*
 * Keeps typed key-value settings in memory and mirrors them to a JSON file, or to the browser's
 * storage on the web. The constructor loads them through Parse; each Set, and each DeleteKey that
 * removes something, writes the whole set back through Serialize and Save. On disk, Save fills a
 * temporary file and renames it over the real one, so a reader meets either the old content or the
 * new. What Serialize writes has to be something Parse accepts, because one bad value makes Load
 * set the whole file aside.
 */
#include "platform/settings/Settings.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/engine/Log.h"
#include "platform/engine/UserFolders.h"
#ifdef __EMSCRIPTEN__
#include "platform/web/BrowserStorage.h"
#endif

namespace qm {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Unset and empty look the same to callers. Building a string from getenv's null would be
// undefined.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A bare "settings.json" has an empty parent, which cannot be opened as a folder, so "." is used.
fs::path FolderOf(const fs::path& file) { return file.parent_path().empty() ? fs::path(".") : file.parent_path(); }

// A save's temporary file is "<file>.tmp.<pid>.<count>".
constexpr std::string_view kTempMark = ".tmp.";

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // write may take only part of the data, so the loop goes on from where it stopped. A signal
    // before any byte was written (EINTR) is no failure, just another try.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

Settings::Settings(std::string filePath, Log* log) : path_(std::move(filePath)), log_(log) { Load(); }

// The argument goes before QM_DATA_DIR, and that before the user's config folder.
std::string Settings::DefaultPath(std::string_view dataDirOverride) {
  fs::path dir;
  if (!dataDirOverride.empty()) {
    dir = fs::path(dataDirOverride);
  } else if (std::string d = Env("QM_DATA_DIR"); !d.empty()) {
    dir = d;
  } else {
    dir = UserFolder(UserFolderKind::Config);
  }
  return (dir / "settings.json").string();
}

void Settings::Error(const std::string& text) const {
  if (log_) {
    log_->Error(text);
  } else {
    LogError(text);
  }
}

// All or nothing: a boolean, null, array, object or an integer such as 3000000000 refuses the
// whole document, not just its key.
std::optional<Settings::Values> Settings::Parse(std::string_view text) {
  // Without exceptions, bad JSON comes back as a discarded value, which is not an object and fails
  // the next test. Empty text ends the same way.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  Values out;
  for (auto& [k, v] : doc.items()) {
    if (v.is_string()) {
      out[k] = v.get<std::string>();
    } else if (v.is_number_integer() && v.get<std::int64_t>() >= INT32_MIN && v.get<std::int64_t>() <= INT32_MAX) {
      out[k] = static_cast<std::int32_t>(v.get<std::int64_t>());
    } else if (v.is_number_float()) {
      // Beyond float's range the cast is undefined; such a file is corrupt.
      const double d = v.get<double>();
      // For example, 1e39 is a valid double but lies above the largest float, about 3.4e38.
      if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return std::nullopt;
      out[k] = static_cast<float>(d);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string Settings::Serialize(const Values& values) {
  // Starts as an object so that no settings give "{}"; a default json value would be written as
  // null, which Parse refuses.
  json doc = json::object();
  for (auto& [k, v] : values) {
    if (auto* s = std::get_if<std::string>(&v)) {
      doc[k] = *s;
    } else if (auto* i = std::get_if<std::int32_t>(&v)) {
      doc[k] = *i;
    } else {
      double f = std::get<float>(v);
      // JSON has no NaN or infinity. The library would write null for them, and the next Load
      // would refuse the file.
      doc[k] = std::isfinite(f) ? f : 0.0;
    }
  }
  // A string set from outside may hold bytes that are not UTF-8; dump would throw.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

void Settings::RemoveLeftovers() const {
  const fs::path file(path_);
  const fs::path dir = FolderOf(file);
  // For "settings.json" this is "settings.json.tmp."; a name like "settings.json.tmp.4321.7" then
  // yields pid 4321, with `end` at the second dot.
  const std::string prefix = file.filename().string() + std::string(kTempMark);
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    // Only a save whose process is gone, and not just now (a pid from
    // another container may look gone), is a leftover.
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    // Zero and negative numbers must not reach kill, where they stand for process groups.
    if (pid <= 0 || *end != '.') continue;
    // Signal 0 sends nothing and only asks whether the process exists. Just ESRCH means it is
    // gone; EPERM, for one, means it runs under another user.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code tec;
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(it->path(), tec);
    // If the age cannot be read, the file is left alone.
    if (tec || age < std::chrono::minutes(1)) continue;
    fs::remove(it->path(), tec);
  }
}

void Settings::Load() {
#ifdef __EMSCRIPTEN__
  if (browser::IsStoragePath(path_)) {
    std::optional<std::string> text = browser::StorageRead(path_);
    // Nothing stored yet is the normal first start, so no error is written.
    if (!text) return;
    if (std::optional<Values> parsed = Parse(*text)) {
      values_ = std::move(*parsed);
      return;
    }
    browser::StorageMove(path_, path_ + ".corrupt");
    Error("The stored settings '" + path_ + "' are unreadable; defaults are used and they were kept as '" + path_ +
          ".corrupt'.");
    return;
  }
#endif
  std::error_code ec;
  // Runs before the existence check, so the remains of a first save that never finished are
  // cleared too.
  RemoveLeftovers();
  if (!fs::exists(path_, ec)) return;
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::optional<Values> parsed = Parse(ss.str());
  // A file that cannot be opened leaves the stream failed, and is treated like one that does not
  // parse.
  bool ok = (in.good() || in.eof()) && parsed;
  if (ok) values_ = std::move(*parsed);
  if (ok) return;
  values_.clear();
  // Keep the bad file for whoever wants to look; never overwrite an older one.
  std::string keep = path_ + ".corrupt";
  // Tries "settings.json.corrupt", then "settings.json.corrupt.1", ".2" and so on until a name is
  // free.
  for (int i = 1; fs::exists(keep, ec) && i < 1000; ++i) keep = path_ + ".corrupt." + std::to_string(i);
  fs::rename(path_, keep, ec);
  Error("The settings file '" + path_ + "' is unreadable; defaults are used and it was kept as '" + keep + "'.");
}

bool Settings::Save() {
  std::string data = Serialize(values_);
#ifdef __EMSCRIPTEN__
  if (browser::IsStoragePath(path_)) {
    if (browser::StorageWrite(path_, data)) return true;
    Error("The settings cannot be saved to the browser's storage ('" + path_ + "'): it is full or disabled.");
    return false;
  }
#endif
  // When `failAt` is set it can make a step count as failed without its system call being made, so
  // each error path below can be run on purpose.
  auto fails = [this](SaveStep s) { return failAt && failAt(s); };

  fs::path file(path_);
  fs::path dir = FolderOf(file);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A temporary file of this save's own: two programs (or two windows of
  // the game) saving the same file at once must not write into each other's.
  static unsigned saves = 0;
  // The process id separates programs and the counter separates saves within one. Being in the
  // same folder keeps the file on the same filesystem, which rename needs. RemoveLeftovers reads
  // this name back, so the two must change together.
  std::string tmp = path_ + std::string(kTempMark) + std::to_string(::getpid()) + "." + std::to_string(++saves);

  // O_EXCL refuses a file that already exists. Mode 0600 lets only the owner read and write, and
  // the settings file takes it over through the rename.
  int fd = fails(SaveStep::OpenTemp) ? -1 : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    Error("The settings cannot be saved to '" + path_ + "': cannot create the temporary file.");
    return false;
  }
  bool ok = !fails(SaveStep::WriteTemp) && WriteAll(fd, data);
  // The data must be on disk before the rename; otherwise a power cut could leave the real name on
  // an empty or partial file.
  ok = ok && !fails(SaveStep::SyncTemp) && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failed step; the other way round, the
  // descriptor would leak.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    Error("The settings cannot be saved to '" + path_ + "': writing the temporary file failed.");
    return false;
  }
  // rename replaces the old file in one step, and when it fails the old settings are still there.
  if (fails(SaveStep::Rename) || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    Error("The settings cannot be saved to '" + path_ + "': the file cannot be replaced.");
    return false;
  }
  // The rename is an entry in the folder, so the folder itself needs an fsync to make it last.
  int dfd = fails(SaveStep::SyncFolder) ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = dfd >= 0 && ::fsync(dfd) == 0;
  if (dfd >= 0) ::close(dfd);
  if (!synced) {
    // The new file is in place; only its durability across a power cut is in doubt.
    Error("The settings folder of '" + path_ + "' cannot be synced; the last change may not survive a crash.");
    // False here does not mean the old file is still in place, unlike the failures above.
    return false;
  }
  return true;
}

bool Settings::HasKey(std::string_view key) const { return values_.find(key) != values_.end(); }

std::string Settings::GetString(std::string_view key, std::string_view def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::string(def);
  // No conversion between types: a key that holds a number gives `def`, as a missing key does.
  // GetInt and GetFloat do the same.
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::string(def);
}

std::int32_t Settings::GetInt(std::string_view key, std::int32_t def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  if (auto* i = std::get_if<std::int32_t>(&it->second)) return *i;
  return def;
}

float Settings::GetFloat(std::string_view key, float def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  // A hand-written 1 in the file is loaded as an integer, so it gives `def` here; 1.0 is loaded as
  // a float.
  if (auto* f = std::get_if<float>(&it->second)) return *f;
  return def;
}

// The new value stays in memory even when saving fails, so false means "not surely stored", not
// "not set". Setting an equal value still writes the file.
bool Settings::Set(std::string_view key, Value v) {
  values_[std::string(key)] = std::move(v);
  return Save();
}

// The argument's type picks the kind of value stored, and only the getter of the same kind returns
// it.
bool Settings::SetString(std::string_view key, std::string_view v) { return Set(key, std::string(v)); }
bool Settings::SetInt(std::string_view key, std::int32_t v) { return Set(key, v); }
bool Settings::SetFloat(std::string_view key, float v) { return Set(key, v); }

bool Settings::DeleteKey(std::string_view key) {
  auto it = values_.find(key);
  // A missing key is already the wanted result, so it succeeds without touching the disk.
  if (it == values_.end()) return true;
  values_.erase(it);
  return Save();
}

}  // namespace qm
