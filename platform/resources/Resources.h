// The content store: text resources by path without extension
// ("Maps/" + name), folder listings in a stable order, rooted at content/.
// Templates by path live in the World (RegisterTemplate / Instantiate).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class Log;

class Resources {
 public:
  // Empty root: QM_CONTENT_DIR from the environment, else the build's content folder.
  explicit Resources(std::string root = {});

  const std::string& Root() const { return root_; }

  // The text of the first file at `path` + any extension (".json" before
  // others). Missing: one error line naming it, and no value.
  std::optional<std::string> LoadText(std::string_view path, Log* log = nullptr) const;
  bool Exists(std::string_view path) const;
  // Resource names (file names without extension) directly in the folder,
  // sorted by name. Missing folder: one error line, empty list.
  std::vector<std::string> List(std::string_view folder, Log* log = nullptr) const;

  static std::string DefaultRoot();

 private:
  std::optional<std::string> Resolve(std::string_view path) const;
  std::string root_;
};

}  // namespace qm
