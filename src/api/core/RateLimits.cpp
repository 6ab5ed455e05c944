/*
 * Records until when an endpoint is blocked and answers lookups, dropping an expired entry during
 * the lookup that finds it.
 */
#include "api/core/RateLimits.h"

#include <algorithm>

#include "api/core/ApiLog.h"

namespace hv::api {

void RateLimits::set(Endpoint endpoint, std::uint64_t seconds) {
    // Capped while still an integer: 100000 seconds become 86400.
    const auto capped = static_cast<double>(std::min(seconds, maximumSeconds));
    limits_.setValue(endpoint, dateSince1970(secondsSince1970(dateNow(clock_)) + capped));
}

std::optional<Date> RateLimits::get(Endpoint endpoint) {
    const Date now = dateNow(clock_);
    const auto blocked = limits_.withCollection([&](auto& limits) -> std::optional<Date> {
        const auto it = limits.find(endpoint);
        if (it == limits.end()) return std::nullopt;
        // Strictly later: an entry equal to now already counts as expired and is erased.
        if (it->second > now) return it->second;
        limits.erase(it);
        return std::nullopt;
    });
    if (blocked) {
        HV_API_LOG_VERBOSE("Rate Limited " + std::string(caseName(endpoint)) + " until " +
                           formatUtc(*blocked));
    }
    return blocked;
}

}  // namespace hv::api
