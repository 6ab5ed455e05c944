#pragma once

#include <source_location>
#include <string>

#include "log/Log.h"
#include "log/LogScrubber.h"

// The API client's log calls: every line, fixed texts included, passes the log scrubber before it reaches
// the logging library, with the calling function's signature, the file and the line. Nothing is built or
// scrubbed for a level no destination takes.
#define HV_API_LOG(level, message) HV_LOG(level, ::hv::obfuscateSensitiveData(message))
#define HV_API_LOG_VERBOSE(message) HV_API_LOG(::hv::log::LogLevel::verbose, message)
#define HV_API_LOG_DEBUG(message) HV_API_LOG(::hv::log::LogLevel::debug, message)
#define HV_API_LOG_INFO(message) HV_API_LOG(::hv::log::LogLevel::info, message)
#define HV_API_LOG_WARNING(message) HV_API_LOG(::hv::log::LogLevel::warning, message)
#define HV_API_LOG_ERROR(message) HV_API_LOG(::hv::log::LogLevel::error, message)
#define HV_API_LOG_TRACE(level) HV_API_LOG(level, __PRETTY_FUNCTION__)

namespace hv::api {

// For a file's local log helpers: the line is written as the API client's lines are (scrubbed, only when a
// destination takes the level), with the function, file and line of the helper's caller, not the helper's.
inline void logAt(log::LogLevel level, const std::string& message, const std::source_location& where) {
    if (log::willWrite(level))
        log::write(level, obfuscateSensitiveData(message), where.function_name(), where.file_name(),
                   static_cast<int>(where.line()));
}

}  // namespace hv::api
