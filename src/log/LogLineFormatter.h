#pragma once

#include <spdlog/formatter.h>

#include <cstdint>
#include <string>

#include "log/Log.h"

namespace hv::log {

// Formats a record as one log line, the same in files and the memory log:
//   2024-05-01 14:03:07.042 +02:00 | Error   | 00001A2B | store:126 - message\n
// local time with the UTC offset, the level name cut or padded to 7, the low 32 bits of the thread id, the
// source file name and line, then the text; the line feed is left out when the text already ends a line.
class LogLineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

    static spdlog::level::level_enum toSpdlog(LogLevel level);

  private:
    void appendTimestamp(spdlog::log_clock::time_point time, spdlog::memory_buf_t& dest);

    // Local date and time up to the seconds, and the UTC offset, of the last second formatted.
    std::int64_t cachedSecond_ = INT64_MIN;
    std::string cachedDateTime_;
    std::string cachedOffset_;
};

}  // namespace hv::log
