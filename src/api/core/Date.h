#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/Clock.h"

namespace hv::api {

// An instant as seconds (with fraction) since 1970-01-01 00:00:00 UTC. Floating point so that the far past
// used to mark records as long expired fits, and so stored dates keep their fraction.
using Date = std::chrono::sys_time<std::chrono::duration<double>>;

// 2001-01-01 00:00:00 UTC as seconds since 1970: the origin of dates the client writes itself.
inline constexpr double referenceDateSince1970 = 978307200.0;
// 0001-01-01 00:00:00 UTC, the "distant past".
inline constexpr double distantPastSince1970 = -62135769600.0;

inline Date dateSince1970(double seconds) {
    return Date(std::chrono::duration<double>(seconds));
}
inline double secondsSince1970(Date date) {
    return date.time_since_epoch().count();
}
inline Date dateSince2001(double seconds) {
    return dateSince1970(seconds + referenceDateSince1970);
}
inline double secondsSince2001(Date date) {
    return secondsSince1970(date) - referenceDateSince1970;
}
inline Date distantPast() {
    return dateSince1970(distantPastSince1970);
}
inline Date dateNow(const Clock& clock) {
    return std::chrono::time_point_cast<Date::duration>(clock.now());
}

// "yyyy-MM-dd HH:mm:ss" read as UTC on the Gregorian calendar; nothing for any other layout or an impossible
// date.
std::optional<Date> parseUtcDateTime(std::string_view text);
// "yyyy-MM-dd HH:mm:ss.SSSSS" read as UTC; one to nine fraction digits are accepted.
std::optional<Date> parseUtcDateTimeWithFraction(std::string_view text);
// The default textual form used in log lines: "2024-05-01 10:00:00 +0000".
std::string formatUtc(Date date);

}  // namespace hv::api
