// A world with the game installed, for tool commands that need the game's
// templates; it never steps and writes no stored setting.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/game/ClientWorld.h"

namespace qm::tool {

inline std::unique_ptr<World> MakeToolWorld(const std::string& name, std::shared_ptr<const GameContent> content) {
  ClientConfig cc;
  cc.name = name;
  cc.settingsPath = (std::filesystem::temp_directory_path() / "quillmarch-tool-settings.json").string();
  return MakeClientWorld(cc, std::move(content));
}

}  // namespace qm::tool
