#pragma once

#include <optional>
#include <string>

#include "api/core/JsonReading.h"

namespace hv::api {

// The account's location as the service sees it (user and status answers).
struct UserLocation {
    std::string ip;
    std::string country;
    std::string countryCode;
    std::optional<std::string> city;
    std::optional<double> latitude;
    std::optional<double> longitude;

    static UserLocation unknown() { return {"UNKNOWN", "UNKNOWN", "UNKNOWN", "UNKNOWN", 0.0, 0.0}; }

    // "ip", "countryname", "countrycode" required text; the others absent/null or of their type.
    static UserLocation fromJson(const Json& value);
    OrderedJson toJson() const;

    bool operator==(const UserLocation&) const = default;
};

}  // namespace hv::api
