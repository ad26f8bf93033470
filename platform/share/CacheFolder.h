// The application's temporary cache folder, by desktop convention:
// $XDG_CACHE_HOME/quillmarch, else ~/.cache/quillmarch. A world service when
// a test or --data-dir moves it; without one, the default is used.
#pragma once

#include <string>
#include <string_view>

namespace qm {

class CacheFolder {
 public:
  // The default folder.
  CacheFolder();
  explicit CacheFolder(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  // `name` inside the folder, joined with the platform's separator.
  std::string File(std::string_view name) const;
  // Creates the folder if needed; false when it cannot be made.
  bool Ensure() const;

  // The override if given; a relative XDG_CACHE_HOME is ignored, as the
  // convention asks. With no home at all, the system's temporary folder.
  static std::string DefaultPath(std::string_view overrideDir = {});
  // The world's folder, or the default.
  static std::string Current();

 private:
  std::string path_;
};

}  // namespace qm
