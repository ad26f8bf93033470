// The stored settings: strings, 32-bit integers and floats by key, in one
// JSON file. Every write is atomic and durable (temp file, fsync, rename,
// fsync of the folder), so the file on disk always holds either the old or
// the new set, never a mix.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm {

class Log;

class Settings {
 public:
  using Value = std::variant<std::string, std::int32_t, float>;
  using Values = std::map<std::string, Value, std::less<>>;
  enum class SaveStep { OpenTemp, WriteTemp, SyncTemp, Rename, SyncFolder };

  // Loads the file if present. A corrupt file: one error line, defaults,
  // and the bad file kept beside it as FILE.corrupt.
  explicit Settings(std::string filePath, Log* log = nullptr);

  // The settings file: DATA_DIR/settings.json, where DATA_DIR is the given
  // override, else $QM_DATA_DIR, else $XDG_CONFIG_HOME/quillmarch, else
  // ~/.config/quillmarch.
  static std::string DefaultPath(std::string_view dataDirOverride = {});

  // The file's text → its values; nothing unless it is a JSON object whose
  // every value is a string, a 32-bit integer or a finite float.
  static std::optional<Values> Parse(std::string_view text);
  // The text Save writes; Parse reads it back to the same values.
  static std::string Serialize(const Values& values);

  bool HasKey(std::string_view key) const;
  // A key stored with another kind reads as the default.
  std::string GetString(std::string_view key, std::string_view def = {}) const;
  std::int32_t GetInt(std::string_view key, std::int32_t def = 0) const;
  float GetFloat(std::string_view key, float def = 0) const;

  // Each setter saves at once; false when the save failed (the value stays
  // set in memory and one error line is written).
  bool SetString(std::string_view key, std::string_view v);
  bool SetInt(std::string_view key, std::int32_t v);
  bool SetFloat(std::string_view key, float v);
  bool DeleteKey(std::string_view key);

  const std::string& Path() const { return path_; }
  void SetLog(Log* log) { log_ = log; }

  // Tests: return true to make that step of the next saves fail.
  std::function<bool(SaveStep)> failAt;

 private:
  bool Set(std::string_view key, Value v);
  void Load();
  // Temporary files a crashed save left behind.
  void RemoveLeftovers() const;
  bool Save();
  void Error(const std::string& text) const;

  std::string path_;
  Log* log_;
  Values values_;
};

}  // namespace qm
