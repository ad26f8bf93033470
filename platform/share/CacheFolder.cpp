/*
 * Resolves the folder for cached files: Current prefers the running world's instance and otherwise
 * works out the default path, and only Ensure creates the folder.
 */
#include "platform/share/CacheFolder.h"

#include <cstdlib>
#include <filesystem>

#include "platform/engine/UserFolders.h"
#include "platform/engine/World.h"

namespace qm {

namespace fs = std::filesystem;

CacheFolder::CacheFolder() : path_(DefaultPath()) {}

std::string CacheFolder::File(std::string_view name) const { return (fs::path(path_) / fs::path(name)).string(); }

bool CacheFolder::Ensure() const {
  std::error_code ec;
  // The result is ignored, since it is also false for a folder that already exists; the check
  // below decides.
  fs::create_directories(path_, ec);
  return fs::is_directory(path_, ec);
}

std::string CacheFolder::DefaultPath(std::string_view overrideDir) {
  if (!overrideDir.empty()) return std::string(overrideDir);
  return UserFolder(UserFolderKind::Cache);
}

std::string CacheFolder::Current() {
  World* w = World::Current();
  CacheFolder* folder = w ? w->GetService<CacheFolder>() : nullptr;
  return folder ? folder->Path() : DefaultPath();
}

}  // namespace qm
