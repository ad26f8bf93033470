// The game's name as its programs hand it to the platform: the folder under
// each user folder, the log file, the window's title.
#pragma once

#include "platform/engine/UserFolders.h"

namespace qm {

inline AppIdentity GameIdentity() { return {"quillmarch", "Quillmarch"}; }

}  // namespace qm
