// The application log: a normal and an error level. Every world keeps the
// lines it wrote (tests read them) and passes them to a sink that writes
// standard error and, where configured, a log file.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class LogLevel { Info, Error };

struct LogLine {
  LogLevel level;
  std::string text;
};

// Shared by the worlds of one process; thread-safe.
class LogSink {
 public:
  // An empty path writes standard error only. QM_LOG_QUIET=1 silences
  // standard error for Info lines (tests).
  explicit LogSink(std::string filePath = {});
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  void Write(std::string_view world, LogLevel level, std::string_view text);
  bool toStderr = true;

  // $XDG_STATE_HOME/quillmarch/quillmarch.log, or ~/.local/state/...
  static std::string DefaultFilePath();
  // A sink for processes that set none: standard error only.
  static std::shared_ptr<LogSink> Stderr();

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  bool quiet_ = false;
};

class Log {
 public:
  explicit Log(std::string worldName = "main", std::shared_ptr<LogSink> sink = nullptr);

  void Info(std::string_view text);
  void Error(std::string_view text);

  const std::vector<LogLine>& Lines() const { return lines_; }
  // True when some line of the given level contains the text.
  bool Contains(std::string_view text, LogLevel level) const;
  bool Contains(std::string_view text) const;
  void ClearLines() { lines_.clear(); }

  void SetSink(std::shared_ptr<LogSink> sink) { sink_ = std::move(sink); }
  const std::string& WorldName() const { return worldName_; }

 private:
  void Write(LogLevel level, std::string_view text);

  std::string worldName_;
  std::shared_ptr<LogSink> sink_;
  std::vector<LogLine> lines_;
};

// Write to the current world's log (or standard error when none is current).
void LogInfo(std::string_view text);
void LogError(std::string_view text);

// A name as log lines and messages show it: in single quotes, so an empty
// or spaced name still reads as one.
inline std::string Quote(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace qm
