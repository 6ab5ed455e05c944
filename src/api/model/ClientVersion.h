#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "api/core/JsonReading.h"

namespace hv::api {

// A three-part version with an optional build; the build takes no part in equality or order.
struct ClientVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t revision = 0;
    std::optional<std::int64_t> build;

    // Never fails: leading and trailing "b"s are stripped, the text is split at ".", a component that is not
    // a whole decimal number counts as 0, missing components are 0, and the fourth is the build (0 when
    // there are fewer than four).
    static ClientVersion fromString(std::string_view text);
    // The running application's version; none when the bundle has no short version.
    static std::optional<ClientVersion> current();
    // {"major", "minor", "revision" required integers, "build" optional}.
    static ClientVersion fromJson(const Json& value);

    bool operator==(const ClientVersion& other) const {
        return major == other.major && minor == other.minor && revision == other.revision;
    }
    std::strong_ordering operator<=>(const ClientVersion& other) const {
        if (auto c = major <=> other.major; c != 0) return c;
        if (auto c = minor <=> other.minor; c != 0) return c;
        return revision <=> other.revision;
    }
};

// The oldest client version the service accepts: {"mac_8": "<version text>"}, required text.
struct MinVersion {
    ClientVersion mac;

    static MinVersion fromJson(const Json& value);
};

}  // namespace hv::api
