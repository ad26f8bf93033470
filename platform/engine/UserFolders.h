#pragma once

#include <functional>
#include <string>

namespace qm {

// Who the program is: `name` names its folder under each user folder (and
// its log file), `title` is its window's title.
struct AppIdentity {
  std::string name = "quillmarch";
  std::string title = "Quillmarch";
};
const AppIdentity& Application();
void SetApplication(AppIdentity identity);

enum class UserFolderKind { Config, Cache, State };

// An environment variable's value, or null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The application's folder of KIND: $XDG_<KIND>_HOME/NAME, else
// $HOME/<the desktop's default>/NAME, else the temporary folder's NAME.
// The desktop convention calls a relative XDG path invalid: it is ignored.
std::string UserFolder(UserFolderKind kind, const EnvLookup& env = {});

}  // namespace qm
