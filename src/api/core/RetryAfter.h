#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::api {

// Seconds to block an endpoint after a 429 answer, from its Retry-After value: an unsigned decimal number,
// optionally after "+" ("-0" is accepted as zero). No header, an empty value, anything else, a negative
// value or one beyond 64 bits give 60. Capped at one day.
std::uint64_t retryAfterSeconds(const std::optional<std::string>& retryAfter);

// A response header found without regard to the capitalisation of its name; the first matching name decides.
std::optional<std::string> caseInsensitiveHeader(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name);

}  // namespace hv::api
