// The browser's local storage, for the stored settings: a value is written
// synchronously when set, so a tab closed right after a save loses nothing.
// Keys are the settings' paths after the "browser:" mark.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::browser {

inline constexpr std::string_view kStorageMark = "browser:";

// Whether a settings path names the browser's storage rather than a file.
bool IsStoragePath(std::string_view path);
// The stored text; none when absent or the storage is not available.
std::optional<std::string> StorageRead(std::string_view path);
// False when the browser refused (storage full, disabled, private mode).
bool StorageWrite(std::string_view path, std::string_view text);
// Moves a value to another key (a corrupt value is kept for whoever looks).
void StorageMove(std::string_view from, std::string_view to);

}  // namespace qm::browser
