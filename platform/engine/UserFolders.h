#pragma once

#include <functional>
#include <string>

namespace qm {

// Who the program is: `name` names its folder under each user folder (and
// its log file), `title` is its window's title. Each program names itself
// with SetApplication before it asks for a folder; the platform knows no
// name of its own, and a folder asked for before then stops the program.
struct AppIdentity {
  std::string name;
  std::string title;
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
