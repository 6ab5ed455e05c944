/*
 * Turns one log record into a finished text line by appending straight to the caller's buffer.
 * format() writes the pieces in a fixed order and leaves the time to appendTimestamp(), which
 * keeps the local date, time and offset of the last second so that a burst of records converts it
 * once. That cache is changed without a lock, so two threads must not format through the same
 * instance at once.
 */
#include "log/LogLineFormatter.h"

#include <charconv>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

namespace hv::log {
namespace {
void append(spdlog::memory_buf_t& dest, std::string_view text) {
    dest.append(text.data(), text.data() + text.size());
}

// Each name is exactly seven characters, so the columns after it line up. Critical shares the
// error name, and a level without its own case reads as info.
std::string_view paddedLevelName(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "Verbose";
        case spdlog::level::debug:
            return "Debug  ";
        case spdlog::level::info:
            return "Info   ";
        case spdlog::level::warn:
            return "Warning";
        case spdlog::level::err:
        case spdlog::level::critical:
            return "Error  ";
        default:
            return "Info   ";
    }
}

// The last component of the source path; "redacted" when it has none.
std::string_view fileName(const char* path) {
    // A record without a source location has a null path, and building a string_view from null is
    // undefined.
    if (!path) return "redacted";
    std::string_view view(path);
    while (!view.empty() && view.back() == '/') view.remove_suffix(1);
    if (const auto slash = view.rfind('/'); slash != std::string_view::npos) view.remove_prefix(slash + 1);
    return view.empty() ? std::string_view("redacted") : view;
}
}  // namespace

spdlog::level::level_enum LogLineFormatter::toSpdlog(LogLevel level) {
    switch (level) {
        case LogLevel::verbose:
            return spdlog::level::trace;
        case LogLevel::debug:
            return spdlog::level::debug;
        case LogLevel::info:
            return spdlog::level::info;
        case LogLevel::warning:
            return spdlog::level::warn;
        case LogLevel::error:
            return spdlog::level::err;
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new level is left unmapped.
    return spdlog::level::info;
}

void LogLineFormatter::appendTimestamp(spdlog::log_clock::time_point time, spdlog::memory_buf_t& dest) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    // floor rounds down even before the epoch, so the remainder stays within 0 to 999 ms and gives
    // three digits.
    const auto second = floor<seconds>(sinceEpoch);
    const auto millis = duration_cast<milliseconds>(sinceEpoch - second).count();
    // The offset is cached with the second it belongs to, so a daylight saving change shows from
    // the next second on.
    if (second.count() != cachedSecond_) {
        const std::time_t t = static_cast<std::time_t>(second.count());
        std::tm local{};
        ::localtime_r(&t, &local);
        char text[32];
        const auto length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        cachedDateTime_.assign(text, length);
        const long offsetMinutes = local.tm_gmtoff / 60;
        // The sign is written separately because division and remainder of a negative offset would
        // both be negative: -210 minutes gives "-03:30".
        const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
        cachedOffset_ =
            fmt::format("{}{:02}:{:02}", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
        cachedSecond_ = second.count();
    }
    append(dest, cachedDateTime_);
    // 42 ms gives the digits 0, 4 and 2, hence ".042 ".
    const char fraction[] = {'.', static_cast<char>('0' + millis / 100),
                             static_cast<char>('0' + millis / 10 % 10), static_cast<char>('0' + millis % 10),
                             ' '};
    append(dest, std::string_view(fraction, sizeof fraction));
    append(dest, cachedOffset_);
}

void LogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    appendTimestamp(msg.time, dest);
    append(dest, " | ");
    append(dest, paddedLevelName(msg.level));
    // Written by hand: these run for every line of every destination, where fmt's format parsing showed.
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto thread = static_cast<std::uint32_t>(msg.thread_id);
    char id[8];
    // Takes four bits at a time from the top, so leading zeros stay: 0x1A2B becomes "00001A2B".
    for (int i = 0; i < 8; ++i) id[i] = hex[(thread >> (28 - 4 * i)) & 0xF];
    append(dest, " | ");
    append(dest, std::string_view(id, sizeof id));
    append(dest, " | ");
    append(dest, fileName(msg.source.filename));
    // The colon and the longest 32-bit int, 11 characters with its sign, fit in 16 bytes, so the
    // to_chars result needs no error check.
    char line[16] = {':'};
    const auto end = std::to_chars(line + 1, line + sizeof line, msg.source.line).ptr;
    append(dest, std::string_view(line, static_cast<std::size_t>(end - line)));
    append(dest, " - ");
    const std::string_view text(msg.payload.data(), msg.payload.size());
    append(dest, text);
    if (text.empty() || (text.back() != '\n' && text.back() != '\r')) append(dest, "\n");
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const {
    // The copy starts with an empty cache of its own, so it shares no state with this instance.
    return std::make_unique<LogLineFormatter>();
}

}  // namespace hv::log
