#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/Log.h"

namespace hv::log {

class LogDestination;
class MemoryLogRecorder;

// Sets up the application's logging and keeps the in-memory copy of the log. One per process: the first
// set-up fixes the destinations (the memory log, from `minimumSeverity` up, and the daily log files, with
// every level) for as long as that logger lives; later set-ups, of it or of another logger, only store
// `isEnabled` and create a missing log folder. Log calls before the first set-up are dropped.
class OrvoLogger {
  public:
    // `logFolder` replaces the folder of the daily files (defaultLogFolder()).
    explicit OrvoLogger(std::optional<std::filesystem::path> logFolder = std::nullopt);
    // Stops its destinations after delivering what they still hold.
    ~OrvoLogger();
    OrvoLogger(const OrvoLogger&) = delete;
    OrvoLogger& operator=(const OrvoLogger&) = delete;

    void setup(bool isEnabled, LogLevel minimumSeverity);

    // The memory log, newest line first; empty when nothing was recorded.
    std::string getLog() const;
    // Writes the memory log, oldest line first, to `fileUrl` atomically (complete or absent). A failure is
    // logged as a warning.
    void writeLog(const std::filesystem::path& fileUrl) const;

    bool isEnabled() const { return isEnabled_; }

    // Waits until every line logged before the call has reached each destination, or the timeout.
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // <XDG state home>/<bundle identifier, or "HalvaneVPN" without one>/Logs
    static std::filesystem::path defaultLogFolder();

  private:
    std::optional<std::filesystem::path> logFolderOverride_;
    std::shared_ptr<MemoryLogRecorder> recorder_;
    bool isEnabled_ = true;
    std::vector<std::shared_ptr<LogDestination>> destinations_;
};

}  // namespace hv::log
