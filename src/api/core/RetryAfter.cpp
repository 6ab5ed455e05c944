/*
 * Turns a Retry-After value into a bounded wait in seconds and looks up headers by name. Parsing
 * is strict: one stray character rejects the whole value instead of keeping the digits read so
 * far.
 */
#include "api/core/RetryAfter.h"

#include <algorithm>

#include "api/core/JsonReading.h"
#include "api/core/RateLimits.h"

namespace hv::api {

std::uint64_t retryAfterSeconds(const std::optional<std::string>& retryAfter) {
    constexpr std::uint64_t fallback = 60;
    if (!retryAfter || retryAfter->empty()) return fallback;
    std::string_view text = *retryAfter;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return fallback;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        // Moves the digits so far up one decimal place and adds the new one, so "120" goes 1, 12,
        // 120. Overflow gives the fallback, not the cap that a large value still fitting 64 bits
        // gets.
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value)) {
            return fallback;
        }
    }
    if (negative && value != 0) return fallback;
    return std::min(value, RateLimits::maximumSeconds);
}

std::optional<std::string> caseInsensitiveHeader(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    const std::string wanted = lowercased(name);
    for (const auto& [key, value] : headers) {
        if (lowercased(key) == wanted) return value;
    }
    return std::nullopt;
}

}  // namespace hv::api
