/*
 * Holds the program's identity and turns a folder kind into a path built from environment
 * variables. UserFolder tries an absolute XDG path, then HOME, then the temporary folder, and
 * appends the application's name to the one it takes. SetApplication has to run first, because an
 * empty name aborts the process. The path is only computed; no folder is created here.
 */
#include "platform/engine/UserFolders.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace qm {

namespace {
AppIdentity& Identity() {
  // Built on first use, so it is ready even for a caller that runs during static initialisation.
  static AppIdentity identity;
  return identity;
}
}  // namespace

const AppIdentity& Application() { return Identity(); }
void SetApplication(AppIdentity identity) { Identity() = std::move(identity); }

std::string UserFolder(UserFolderKind kind, const EnvLookup& env) {
  namespace fs = std::filesystem;
  // Unset and empty variables both come back as an empty string, which the checks below treat as
  // absent.
  const auto get = [&env](const char* name) -> std::string {
    const char* v = env ? env(name) : std::getenv(name);
    return v ? v : "";
  };
  const char* xdgName = "XDG_CONFIG_HOME";
  fs::path underHome = ".config";
  if (kind == UserFolderKind::Cache) {
    xdgName = "XDG_CACHE_HOME";
    underHome = ".cache";
  } else if (kind == UserFolderKind::State) {
    xdgName = "XDG_STATE_HOME";
    underHome = fs::path(".local") / "state";
  }
  const std::string& name = Application().name;
  if (name.empty()) {
    // Without a name the folder would be the user's whole XDG folder.
    std::fprintf(stderr, "fatal: a user folder was asked for before the program named itself (SetApplication)\n");
    std::abort();
  }
  if (fs::path xdg = get(xdgName); xdg.is_absolute()) return (xdg / name).string();
  if (std::string home = get("HOME"); !home.empty()) return (fs::path(home) / underHome / name).string();
  std::error_code ec;
  return (fs::temp_directory_path(ec) / name).string();
}

}  // namespace qm
