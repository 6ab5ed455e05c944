/*
 * Converts between text and Date, with every field read and written as UTC. Both parsers go
 * through parseFixed, which checks the layout, reads the six fields with digits and turns them
 * into seconds since 1970; the variant with a fraction parses the first 19 characters that way and
 * adds the rest. Failure is reported as an empty optional. formatUtc goes the other way and drops
 * the fraction.
 */
#include "api/core/Date.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace hv::api {
namespace {
// The caller must have checked that from + count lies within the text. Signs and blanks are
// refused, and out is written only on success.
bool digits(std::string_view text, std::size_t from, std::size_t count, int& out) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

std::optional<Date> parseFixed(std::string_view text) {
    // yyyy-MM-dd HH:mm:ss
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    int y, mo, d, h, mi, s;
    if (!digits(text, 0, 4, y) || !digits(text, 5, 2, mo) || !digits(text, 8, 2, d) ||
        !digits(text, 11, 2, h) || !digits(text, 14, 2, mi) || !digits(text, 17, 2, s)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                          std::chrono::day(static_cast<unsigned>(d))};
    // ok() refuses days such as 02-30. The fields hold digits only and cannot be negative, so
    // upper bounds are enough; a leap second (60) is refused.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const auto days = std::chrono::sys_days(ymd).time_since_epoch().count();
    const double seconds = static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
    return dateSince1970(seconds);
}
}  // namespace

std::optional<Date> parseUtcDateTime(std::string_view text) {
    return parseFixed(text);
}

std::optional<Date> parseUtcDateTimeWithFraction(std::string_view text) {
    // 19 characters, the dot and one to nine digits give 21 to 29.
    if (text.size() < 21 || text.size() > 29 || text[19] != '.') return std::nullopt;
    auto base = parseFixed(text.substr(0, 19));
    if (!base) return std::nullopt;
    double fraction = 0;
    double scale = 0.1;
    for (char c : text.substr(20)) {
        if (c < '0' || c > '9') return std::nullopt;
        // For ".25" this adds 2 * 0.1 and then 5 * 0.01.
        fraction += (c - '0') * scale;
        scale /= 10;
    }
    return dateSince1970(secondsSince1970(*base) + fraction);
}

std::string formatUtc(Date date) {
    // Rounding down, not toward zero, keeps times before 1970 in the right second: -0.5 becomes
    // -1, printed as 23:59:59 on 1969-12-31.
    const double seconds = std::floor(secondsSince1970(date));
    const auto whole = std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
    const auto days = std::chrono::floor<std::chrono::days>(whole);
    const std::chrono::year_month_day ymd(days);
    const std::chrono::hh_mm_ss hms(whole - days);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d +0000", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buffer;
}

}  // namespace hv::api
