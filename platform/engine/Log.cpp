/*
 * Records log lines for each world and forwards them to a sink that worlds can share. Log::Info
 * and Log::Error first store a copy in the world's own list and then call LogSink::Write, which
 * holds a mutex while it prints to standard error and the optional file. The free functions
 * LogInfo and LogError use the current world's log, or the common standard error sink under the
 * name "-" when no world is current.
 */
#include "platform/engine/Log.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/engine/UserFolders.h"
#include "platform/engine/World.h"

namespace qm {

LogSink::LogSink(std::string filePath) {
  const char* q = std::getenv("QM_LOG_QUIET");
  // Unset, empty and exactly "0" leave Info lines on; other values, even "00", silence them on
  // standard error.
  quiet_ = q && *q && std::string_view(q) != "0";
  if (filePath.empty()) return;
  std::error_code ec;
  // The error code is not read: without the folder the fopen below fails and reports it, and the
  // sink goes on with standard error alone.
  std::filesystem::create_directories(std::filesystem::path(filePath).parent_path(), ec);
  file_ = std::fopen(filePath.c_str(), "a");
  if (!file_) std::fprintf(stderr, "error: cannot open log file %s\n", filePath.c_str());
}

LogSink::~LogSink() {
  if (file_) std::fclose(file_);
}

std::string LogSink::DefaultFilePath() {
  return (std::filesystem::path(UserFolder(UserFolderKind::State)) / (Application().name + ".log")).string();
}

std::shared_ptr<LogSink> LogSink::Stderr() {
  static std::shared_ptr<LogSink> sink = std::make_shared<LogSink>();
  return sink;
}

void LogSink::Write(std::string_view world, LogLevel level, std::string_view text) {
  const char* tag = level == LogLevel::Error ? "error" : "info";
  std::lock_guard lock(mu_);
  if (toStderr && !(quiet_ && level == LogLevel::Info)) {
    std::fprintf(stderr, "[%.*s] %s: %.*s\n", static_cast<int>(world.size()), world.data(), tag,
                 static_cast<int>(text.size()), text.data());
  }
  if (file_) {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char stamp[32];
    // gmtime makes the stamp UTC; the text carries no zone suffix.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", std::gmtime(&now));
    std::fprintf(file_, "%s [%.*s] %s: %.*s\n", stamp, static_cast<int>(world.size()), world.data(), tag,
                 static_cast<int>(text.size()), text.data());
    // Flushed line by line, so what was logged before a crash is already out of the process's
    // buffer.
    std::fflush(file_);
  }
}

Log::Log(std::string worldName, std::shared_ptr<LogSink> sink)
    : worldName_(std::move(worldName)), sink_(sink ? std::move(sink) : LogSink::Stderr()) {}

void Log::Info(std::string_view text) { Write(LogLevel::Info, text); }
void Log::Error(std::string_view text) { Write(LogLevel::Error, text); }

void Log::Write(LogLevel level, std::string_view text) {
  // Kept whatever the sink does, so Lines and Contains also see Info lines that QM_LOG_QUIET
  // silences.
  lines_.push_back({level, std::string(text)});
  if (sink_) sink_->Write(worldName_, level, text);
}

bool Log::Contains(std::string_view text, LogLevel level) const {
  for (auto& l : lines_)
    if (l.level == level && l.text.find(text) != std::string::npos) return true;
  return false;
}

bool Log::Contains(std::string_view text) const {
  return Contains(text, LogLevel::Info) || Contains(text, LogLevel::Error);
}

void LogInfo(std::string_view text) {
  if (World* w = World::Current()) {
    w->GetLog().Info(text);
  } else {
    LogSink::Stderr()->Write("-", LogLevel::Info, text);
  }
}

void LogError(std::string_view text) {
  if (World* w = World::Current()) {
    w->GetLog().Error(text);
  } else {
    LogSink::Stderr()->Write("-", LogLevel::Error, text);
  }
}

}  // namespace qm
